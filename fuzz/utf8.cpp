// Fuzzes UTF-8 decoding: no input reads out of bounds or yields more units than
// bytes; re-decoding the encoded result gives the same units; and input that
// decoded without any U+FFFD (so it was well-formed) round-trips byte for byte.
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const String16 units(bytes, size);
    if (units.size() > size)
        abort();
    bool replaced = false;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        replaced |= unit == 0xFFFD;
        // The decoder never produces a lone surrogate.
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF))
            abort();
        if (low && (i == 0 || units[i - 1] < 0xD800 || units[i - 1] > 0xDBFF))
            abort();
    }
    const String8 encoded = utf8Of(units);
    if (String16(encoded.c_str(), encoded.size()) != units)
        abort();
    if (!replaced &&
        (encoded.size() != size || (size != 0 && memcmp(encoded.c_str(), bytes, size) != 0)))
        abort();
    // The C-string form stops at the first 0 byte and agrees with the length form.
    const std::string text(bytes, size);
    const size_t cut = strlen(text.c_str());
    if (String16(text.c_str()) != String16(bytes, cut))
        abort();
    return 0;
}
