// String16: conversion between UTF-8 and UTF-16.
//
// Decoding follows the "maximal subpart" practice: at each position the decoder
// takes the longest prefix that could still begin a well-formed sequence; when the
// next byte cannot continue it, that prefix becomes one U+FFFD and decoding resumes
// at the offending byte. The allowed range of the second byte depends on the lead
// byte (that is how overlong forms, encoded surrogates and values past U+10FFFF are
// excluded), so those are rejected at the second byte. Nothing is read past
// `length`.
#include <cstring>

#include "platform/text.h"

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// What a lead byte starts: how many continuation bytes follow, the bits it gives,
// and the range of the second byte.
struct Lead {
    size_t continuations = 0;  // 0: the byte starts no sequence
    uint32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Lead classify(unsigned char lead) {
    Lead start;
    if (lead >= 0xC2 && lead <= 0xDF) {
        start.continuations = 1;
        start.value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        start.continuations = 2;
        start.value = lead & 0x0Fu;
        if (lead == 0xE0)
            start.low = 0xA0;  // overlong below U+0800
        if (lead == 0xED)
            start.high = 0x9F;  // surrogates D800..DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        start.continuations = 3;
        start.value = lead & 0x07u;
        if (lead == 0xF0)
            start.low = 0x90;  // overlong below U+10000
        if (lead == 0xF4)
            start.high = 0x8F;  // past U+10FFFF
    }
    // Otherwise a continuation byte, C0/C1 (always overlong) or F5..FF.
    return start;
}

// Reads the continuations of the sequence `start` begins at in[0] (of `length`
// bytes). Whether it is complete, with *value its code point; *taken is how many
// bytes the sequence (or its longest valid prefix) takes.
bool readSequence(const unsigned char* in, size_t length, Lead start, uint32_t* value,
                  size_t* taken) {
    *taken = 1;
    for (size_t k = 0; k < start.continuations; ++k) {
        if (*taken >= length)
            return false;
        const unsigned char next = in[*taken];
        if (next < start.low || next > start.high)
            return false;
        start.value = (start.value << 6) | (next & 0x3Fu);
        ++*taken;
        start.low = 0x80;
        start.high = 0xBF;
    }
    *value = start.value;
    return true;
}

void appendCodePoint(uint32_t value, std::u16string& out) {
    if (value < 0x10000) {
        out.push_back(static_cast<char16_t>(value));
        return;
    }
    value -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
}

// Decodes `length` bytes of UTF-8 onto `out`.
void decodeUtf8(const unsigned char* in, size_t length, std::u16string& out) {
    out.reserve(out.size() + length);
    size_t i = 0;
    while (i < length) {
        const unsigned char lead = in[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        const Lead start = classify(lead);
        if (start.continuations == 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        uint32_t value = 0;
        size_t taken = 0;
        if (readSequence(in + i, length - i, start, &value, &taken))
            appendCodePoint(value, out);
        else
            out.push_back(kReplacement);
        i += taken;
    }
}

}  // namespace

String16::String16(const char* utf8) {
    if (utf8 != nullptr) {
        decodeUtf8(reinterpret_cast<const unsigned char*>(utf8), std::strlen(utf8), mUnits);
    }
}

String16::String16(const char* utf8, size_t length) {
    if (utf8 != nullptr)
        decodeUtf8(reinterpret_cast<const unsigned char*>(utf8), length, mUnits);
}

String16::String16(const char16_t* units, size_t length) {
    if (units != nullptr)
        mUnits.assign(units, length);
}

String8 utf8Of(const String16& text) {
    String8 out;
    const size_t count = text.size();
    for (size_t i = 0; i < count; ++i) {
        uint32_t value = text[i];
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (value >= 0xD800 && value <= 0xDFFF) {
            value = kReplacement;  // a lone surrogate
        }
        char bytes[4];
        size_t n;
        if (value < 0x80) {
            bytes[0] = static_cast<char>(value);
            n = 1;
        } else if (value < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (value >> 6));
            bytes[1] = static_cast<char>(0x80 | (value & 0x3F));
            n = 2;
        } else if (value < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (value >> 12));
            bytes[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (value & 0x3F));
            n = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (value >> 18));
            bytes[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (value & 0x3F));
            n = 4;
        }
        out.append(bytes, n);
    }
    return out;
}

}  // namespace platform
