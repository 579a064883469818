// Parcel::print: the one-line readable form of a parcel's items.
//
// The printer walks only the validated part of the parcel, so it never reads past
// what validation accepted; whatever follows is summarised as a malformed tail.
// Output is gathered in a small stack buffer and emitted in pieces of that size,
// so a long string costs a few emit() calls rather than one per unit. Lists and
// records print their items inside parentheses; validation bounds their depth.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "parcel_format.h"
#include "platform/ipc.h"

namespace platform {
namespace {

using parcel_format::groupHeaderBytes;
using parcel_format::itemLength;
using parcel_format::kWord;
using parcel_format::loadWord;

// Bytes of a byte array printed in hex before "...".
constexpr size_t kPrintedBytes = 32;

// Collects output in a 256-byte buffer and passes it to TextOutput::emit in pieces; the destructor
// flushes whatever is left, so the text is complete once the writer leaves scope at the end of
// Parcel::print. Copying is deleted so two writers cannot emit the same buffered bytes twice.
class PieceWriter {
  public:
    explicit PieceWriter(TextOutput& out) : mOut(out) {}
    ~PieceWriter() { flush(); }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // Flushes before storing when the buffer is full, so it never overflows: the 257th byte
    // triggers one emit of 256 bytes and then lands at index 0.
    void put(char byte) {
        if (mUsed == sizeof(mBuffer))
            flush();
        mBuffer[mUsed++] = byte;
    }
    void put(const char* text) {
        while (*text != '\0')
            put(*text++);
    }
    // Builds digits backwards from the end of a 24-byte scratch array, enough for the 20 digits of
    // UINT64_MAX; the do-while makes zero print as "0". For 305 the array gets '5', '0', '3' from
    // the end and they are put front to back as "305". The sign comes separately so callers can
    // print a magnitude that has no positive int64 form.
    void putDecimal(uint64_t value, bool negative) {
        char digits[24];
        size_t at = sizeof(digits);
        do {
            digits[--at] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        if (negative)
            put('-');
        while (at < sizeof(digits))
            put(digits[at++]);
    }
    // Resets the count even when nothing was emitted, so a later flush, such as the destructor's,
    // emits nothing extra.
    void flush() {
        if (mUsed != 0)
            mOut.emit(mBuffer, mUsed);
        mUsed = 0;
    }

  private:
    TextOutput& mOut;
    size_t mUsed = 0;
    char mBuffer[256];
};

void putQuoted(PieceWriter& w, const uint8_t* units, size_t count) {
    static const char kHex[] = "0123456789abcdef";
    w.put('"');
    for (size_t i = 0; i < count; ++i) {
        // Low byte first: the bytes 0x41 0x00 give unit 0x0041, which prints as A.
        const unsigned unit = units[2 * i] | static_cast<unsigned>(units[2 * i + 1]) << 8;
        switch (unit) {
            case '"':
                w.put("\\\"");
                break;
            case '\\':
                w.put("\\\\");
                break;
            case '\n':
                w.put("\\n");
                break;
            case '\t':
                w.put("\\t");
                break;
            case '\r':
                w.put("\\r");
                break;
            default:
                if (unit >= 0x20 && unit <= 0x7E) {
                    w.put(static_cast<char>(unit));
                } else {
                    w.put("\\u");
                    // Shifts 12, 8, 4, 0 take the four nibbles from the most significant down.
                    for (int shift = 12; shift >= 0; shift -= 4)
                        w.put(kHex[(unit >> shift) & 0xF]);
                }
        }
    }
    w.put('"');
}

// How the items of a type are named in print, and as a list's element type.
const char* typeName(ParcelItem tag) {
    switch (tag) {
        case ParcelItem::Int32:
            return "i32";
        case ParcelItem::String16:
            return "s16";
        case ParcelItem::NullObject:
            return "null";
        case ParcelItem::Object:
            return "object";
        case ParcelItem::InterfaceToken:
            return "token";
        case ParcelItem::Int64:
            return "i64";
        case ParcelItem::Bool:
            return "bool";
        case ParcelItem::Double:
            return "f64";
        case ParcelItem::ByteArray:
        case ParcelItem::SharedByteArray:
            return "bytes";
        case ParcelItem::FileDescriptor:
            return "fd";
        case ParcelItem::List:
            return "list";
        case ParcelItem::Record:
            return "record";
        case ParcelItem::None:
            break;
    }
    // Tags not named above, as well as None, print as "?".
    return "?";
}

void putSigned(PieceWriter& w, int64_t value) {
    // Negating in uint64_t avoids signed overflow: INT64_MIN becomes 2^63 as unsigned and prints
    // as -9223372036854775808.
    w.putDecimal(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value),
                 value < 0);
}

// NaN and the infinities are spelled out by hand; finite values use std::to_chars in its shortest
// round-trip form, so 0.1 prints as 0.1. One byte of the 32 is held back for the terminator
// written at end.ptr.
void putDouble(PieceWriter& w, double value) {
    if (std::isnan(value)) {
        w.put("nan");
    } else if (std::isinf(value)) {
        w.put(value < 0 ? "-inf" : "inf");
    } else {
        char text[32];
        const std::to_chars_result end = std::to_chars(text, text + sizeof(text) - 1, value);
        *end.ptr = '\0';
        w.put(text);
    }
}

// Prints the length, then up to kPrintedBytes bytes as two hex digits each, then "..." if more
// remain: three bytes 0a 0b 0c print as bytes[3] 0a0b0c, and a 40-byte array shows 32 bytes and
// "...". An empty array prints bytes[0] with no trailing space.
void putBytes(PieceWriter& w, const uint8_t* bytes, size_t count) {
    static const char kHex[] = "0123456789abcdef";
    w.put("bytes[");
    w.putDecimal(count, false);
    w.put(']');
    if (count != 0)
        w.put(' ');
    for (size_t i = 0; i < count && i < kPrintedBytes; ++i) {
        w.put(kHex[bytes[i] >> 4]);
        w.put(kHex[bytes[i] & 0xF]);
    }
    if (count > kPrintedBytes)
        w.put("...");
}

// Prints the items in [pos, end), comma-separated; returns where it stopped (end,
// or the first item that does not decode).
size_t putItems(PieceWriter& w, const uint8_t* bytes, size_t pos, size_t end) {
    bool first = true;
    while (pos < end) {
        // A length of 0 means the item at pos does not decode within end; breaking leaves pos
        // there, and the caller reports everything from it on.
        const size_t length = itemLength(bytes, end, pos);
        if (length == 0)
            break;
        if (!first)
            w.put(", ");
        first = false;
        const uint8_t* at = bytes + pos;
        // Every item starts with its tag word.
        const ParcelItem tag = static_cast<ParcelItem>(loadWord(at));
        // Int64 and Double: two words, low first.
        auto wide = [at] {
            return loadWord(at + kWord) | uint64_t{loadWord(at + 2 * kWord)} << 32;
        };
        switch (tag) {
            case ParcelItem::Int32:
                w.put("i32 ");
                putSigned(w, static_cast<int32_t>(loadWord(at + kWord)));
                break;
            case ParcelItem::String16:
            case ParcelItem::InterfaceToken:
                w.put(typeName(tag));
                w.put(' ');
                // String and token items hold the unit count in the second word and the units from
                // the third word on.
                putQuoted(w, at + 2 * kWord, loadWord(at + kWord));
                break;
            case ParcelItem::NullObject:
            case ParcelItem::Object:
            case ParcelItem::FileDescriptor:
                w.put(typeName(tag));
                break;
            case ParcelItem::Int64:
                w.put("i64 ");
                putSigned(w, static_cast<int64_t>(wide()));
                break;
            case ParcelItem::Bool:
                w.put(loadWord(at + kWord) != 0 ? "bool true" : "bool false");
                break;
            case ParcelItem::Double:
                w.put("f64 ");
                putDouble(w, std::bit_cast<double>(wide()));
                break;
            case ParcelItem::ByteArray:
                putBytes(w, at + 2 * kWord, loadWord(at + kWord));
                break;
            case ParcelItem::SharedByteArray:
                w.put("shared bytes[");
                w.putDecimal(loadWord(at + kWord), false);
                w.put(']');
                break;
            case ParcelItem::List:
            case ParcelItem::Record: {
                w.put(typeName(tag));
                if (tag == ParcelItem::List) {
                    w.put(' ');
                    // A list header holds the element type in its second word and the item count
                    // in its third, so three ints print as list i32[3](i32 1, i32 2, i32 3).
                    w.put(typeName(static_cast<ParcelItem>(loadWord(at + kWord))));
                    w.put('[');
                    w.putDecimal(loadWord(at + 2 * kWord), false);
                    w.put(']');
                }
                w.put('(');
                (void)putItems(w, bytes, pos + groupHeaderBytes(tag), pos + length);
                w.put(')');
                break;
            }
            case ParcelItem::None:
                break;
        }
        pos += length;
    }
    return pos;
}

}  // namespace

// Walks only [0, mValidSize), then reports the bytes from where the walk stopped up to mSize:
// stopping at 24 in a 40-byte parcel prints <malformed: 16 bytes at offset 24>. The comma is left
// out when no item came before it; flags are not used.
void Parcel::print(TextOutput& out, unsigned int /*flags*/) const {
    PieceWriter w(out);
    w.put("Parcel(");
    const size_t pos = putItems(w, data(), 0, mValidSize);
    if (pos < mSize) {
        if (pos != 0)
            w.put(", ");
        w.put("<malformed: ");
        w.putDecimal(mSize - pos, false);
        w.put(" bytes at offset ");
        w.putDecimal(pos, false);
        w.put(">");
    }
    w.put(")");
}

TextOutput& operator<<(TextOutput& out, const Parcel& parcel) {
    // Streams with flags 0.
    parcel.print(out, 0);
    return out;
}

}  // namespace platform
