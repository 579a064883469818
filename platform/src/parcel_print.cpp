// Parcel::print: the one-line readable form of a parcel's items.
//
// The printer walks only the validated part of the parcel, so it never reads past
// what validation accepted; whatever follows is summarised as a malformed tail.
// Output is gathered in a small stack buffer and emitted in pieces of that size,
// so a long string costs a few emit() calls rather than one per unit.
#include <cstring>

#include "parcel_format.h"
#include "platform/ipc.h"

namespace platform {
namespace {

using parcel_format::itemLength;
using parcel_format::kWord;
using parcel_format::loadWord;

class PieceWriter {
  public:
    explicit PieceWriter(TextOutput& out) : mOut(out) {}
    ~PieceWriter() { flush(); }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    void put(char byte) {
        if (mUsed == sizeof(mBuffer))
            flush();
        mBuffer[mUsed++] = byte;
    }
    void put(const char* text) {
        while (*text != '\0')
            put(*text++);
    }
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
                    for (int shift = 12; shift >= 0; shift -= 4)
                        w.put(kHex[(unit >> shift) & 0xF]);
                }
        }
    }
    w.put('"');
}

}  // namespace

void Parcel::print(TextOutput& out, unsigned int /*flags*/) const {
    PieceWriter w(out);
    w.put("Parcel(");
    const uint8_t* bytes = data();
    size_t pos = 0;
    bool first = true;
    while (pos < mValidSize) {
        const size_t length = itemLength(bytes, mValidSize, pos);
        if (length == 0)
            break;
        if (!first)
            w.put(", ");
        first = false;
        const uint8_t* at = bytes + pos;
        switch (static_cast<ParcelItem>(loadWord(at))) {
            case ParcelItem::Int32: {
                const int32_t value = static_cast<int32_t>(loadWord(at + kWord));
                w.put("i32 ");
                w.putDecimal(value < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(value))
                                       : static_cast<uint64_t>(value),
                             value < 0);
                break;
            }
            case ParcelItem::String16:
                w.put("s16 ");
                putQuoted(w, at + 2 * kWord, loadWord(at + kWord));
                break;
            case ParcelItem::InterfaceToken:
                w.put("token ");
                putQuoted(w, at + 2 * kWord, loadWord(at + kWord));
                break;
            case ParcelItem::NullObject:
                w.put("null");
                break;
            case ParcelItem::Object:
                w.put("object");
                break;
            case ParcelItem::None:
                break;
        }
        pos += length;
    }
    if (pos < mSize) {
        if (!first)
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
    parcel.print(out, 0);
    return out;
}

}  // namespace platform
