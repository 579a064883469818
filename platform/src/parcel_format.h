// The byte layout of parcel items, shared by the parcel's writer, reader and printer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_order.h"
#include "platform/ipc.h"

namespace platform::parcel_format {

constexpr size_t kWord = 4;

using platform::loadWord;
using platform::storeWord;

// Bytes of a string item (tag, count, units, padding) of `units` units. 64-bit so
// that a hostile count cannot wrap.
inline uint64_t stringItemBytes(uint64_t units) {
    return 2 * kWord + ((units * 2 + kWord - 1) & ~uint64_t{kWord - 1});
}

// Length of the well-formed item starting at `pos` within the first `size` bytes
// of `data`, or 0 when there is none: too few bytes, an unknown tag, a unit count
// past the end, or non-zero padding. Whether an Object item has its fd is the
// caller's business. Constant time.
inline size_t itemLength(const uint8_t* data, size_t size, size_t pos) {
    if (pos > size || size - pos < kWord)
        return 0;
    const size_t left = size - pos;
    switch (static_cast<ParcelItem>(loadWord(data + pos))) {
        case ParcelItem::Int32:
            return left >= 2 * kWord ? 2 * kWord : 0;
        case ParcelItem::String16:
        case ParcelItem::InterfaceToken: {
            if (left < 2 * kWord)
                return 0;
            const uint64_t units = loadWord(data + pos + kWord);
            const uint64_t bytes = stringItemBytes(units);
            if (bytes > left)
                return 0;
            if (units % 2 == 1) {
                const uint8_t* pad = data + pos + bytes - 2;
                if (pad[0] != 0 || pad[1] != 0)
                    return 0;
            }
            return static_cast<size_t>(bytes);
        }
        case ParcelItem::NullObject:
        case ParcelItem::Object:
            return kWord;
        case ParcelItem::None:
            break;
    }
    return 0;
}

}  // namespace platform::parcel_format
