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

// Bytes of a byte array item of `count` bytes (tag, count, bytes, padding).
inline uint64_t byteArrayItemBytes(uint64_t count) {
    return 2 * kWord + ((count + kWord - 1) & ~uint64_t{kWord - 1});
}

// Bytes of a list or record item before its contents; 0 for other items.
constexpr size_t groupHeaderBytes(ParcelItem tag) {
    return tag == ParcelItem::List ? 4 * kWord : tag == ParcelItem::Record ? 2 * kWord : 0;
}

// Whether an item of this tag takes the next fd of the parcel.
constexpr bool carriesFd(ParcelItem tag) {
    return tag == ParcelItem::Object || tag == ParcelItem::FileDescriptor ||
           tag == ParcelItem::SharedByteArray;
}

// The type a reader sees: both forms of byte array are ByteArray.
constexpr ParcelItem readerType(ParcelItem tag) {
    return tag == ParcelItem::SharedByteArray ? ParcelItem::ByteArray : tag;
}

// The element type a list of items of this tag is declared with: a list of
// objects may hold null ones, a list of byte arrays either form.
constexpr ParcelItem listType(ParcelItem tag) {
    return tag == ParcelItem::NullObject ? ParcelItem::Object : readerType(tag);
}

// Whether a list may be declared with this element type.
constexpr bool listElementType(uint32_t tag) {
    return tag >= static_cast<uint32_t>(ParcelItem::Int32) &&
           tag <= static_cast<uint32_t>(ParcelItem::Record) &&
           tag != static_cast<uint32_t>(ParcelItem::NullObject);
}

// Length of the well-formed item starting at `pos` within the first `size` bytes
// of `data`, or 0 when there is none: too few bytes, an unknown tag, a count past
// the end or past its bound, non-zero padding, a Bool other than 0 or 1. A list or
// record counts whole, its contents unchecked (validation walks them). Whether an
// fd-carrying item has its fd is the caller's business. Constant time.
// The lengths of the items with a payload of their own, from their first byte `at`
// with `left` bytes there; 0 when the item is not well formed.
inline size_t stringItemLength(const uint8_t* at, size_t left) {
    if (left < 2 * kWord)
        return 0;
    const uint64_t units = loadWord(at + kWord);
    const uint64_t bytes = stringItemBytes(units);
    if (bytes > left)
        return 0;
    // An odd count leaves one padding unit, which must be zero.
    if (units % 2 == 1 && (at[bytes - 2] != 0 || at[bytes - 1] != 0))
        return 0;
    return static_cast<size_t>(bytes);
}

inline size_t byteArrayItemLength(const uint8_t* at, size_t left) {
    if (left < 2 * kWord)
        return 0;
    const uint64_t count = loadWord(at + kWord);
    const uint64_t bytes = byteArrayItemBytes(count);
    if (count > kParcelMaxByteArrayBytes || bytes > left)
        return 0;
    for (uint64_t i = 2 * kWord + count; i < bytes; ++i) {
        if (at[i] != 0)
            return 0;
    }
    return static_cast<size_t>(bytes);
}

inline size_t groupItemLength(ParcelItem tag, const uint8_t* at, size_t left) {
    const size_t header = groupHeaderBytes(tag);
    if (left < header)
        return 0;
    const uint64_t bytes = loadWord(at + header - kWord);
    if (bytes > left - header || bytes % kWord != 0)
        return 0;
    return header + static_cast<size_t>(bytes);
}

// `words` words when there are that many, else 0.
inline size_t fixedItemLength(size_t words, size_t left) {
    return left >= words * kWord ? words * kWord : 0;
}

inline size_t itemLength(const uint8_t* data, size_t size, size_t pos) {
    if (pos > size || size - pos < kWord)
        return 0;
    const size_t left = size - pos;
    const uint8_t* at = data + pos;
    const auto tag = static_cast<ParcelItem>(loadWord(at));
    switch (tag) {
        case ParcelItem::Int32:
            return fixedItemLength(2, left);
        case ParcelItem::Bool:
            return left >= 2 * kWord && loadWord(at + kWord) <= 1 ? 2 * kWord : 0;
        case ParcelItem::Int64:
        case ParcelItem::Double:
            return fixedItemLength(3, left);
        case ParcelItem::String16:
        case ParcelItem::InterfaceToken:
            return stringItemLength(at, left);
        case ParcelItem::ByteArray:
            return byteArrayItemLength(at, left);
        case ParcelItem::SharedByteArray:
            return left >= 2 * kWord && loadWord(at + kWord) <= kParcelMaxByteArrayBytes ? 2 * kWord
                                                                                         : 0;
        case ParcelItem::List:
        case ParcelItem::Record:
            return groupItemLength(tag, at, left);
        case ParcelItem::NullObject:
        case ParcelItem::Object:
        case ParcelItem::FileDescriptor:
            return kWord;
        case ParcelItem::None:
            break;
    }
    return 0;
}

// The step from the item at `pos` to the next item in a walk that goes into lists
// and records rather than over them (every item in the order written; the order
// in which fd-carrying items take their fds). 0 where itemLength() gives 0.
inline size_t flatStep(const uint8_t* data, size_t size, size_t pos) {
    const size_t length = itemLength(data, size, pos);
    if (length == 0)
        return 0;
    const size_t header = groupHeaderBytes(static_cast<ParcelItem>(loadWord(data + pos)));
    return header != 0 ? header : length;
}

}  // namespace platform::parcel_format
