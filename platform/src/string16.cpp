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
        size_t continuations;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        uint32_t value;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuations = 1;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuations = 2;
            value = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;  // overlong below U+0800
            if (lead == 0xED)
                high = 0x9F;  // surrogates D800..DFFF
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuations = 3;
            value = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;  // overlong below U+10000
            if (lead == 0xF4)
                high = 0x8F;  // past U+10FFFF
        } else {
            // A continuation byte, C0/C1 (always overlong) or F5..FF.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t taken = 1;
        bool complete = true;
        for (size_t k = 0; k < continuations; ++k) {
            if (i + taken >= length) {
                complete = false;
                break;
            }
            const unsigned char next = in[i + taken];
            if (next < low || next > high) {
                complete = false;
                break;
            }
            value = (value << 6) | (next & 0x3F);
            ++taken;
            low = 0x80;
            high = 0xBF;
        }
        i += taken;
        if (!complete) {
            out.push_back(kReplacement);
        } else if (value < 0x10000) {
            out.push_back(static_cast<char16_t>(value));
        } else {
            value -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        }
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
