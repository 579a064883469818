// Fuzzes toDisplayString: pairs of input bytes are UTF-16 units.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char16_t> units;
    for (size_t i = 0; i + 1 < size; i += 2) {
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    platform::String8 display =
        orvex::toDisplayString(platform::String16(units.data(), units.size()));
    size_t kept = 0;
    for (char16_t unit : units) {
        if (unit == 0)
            continue;
        // Every unit but 0 gives exactly one byte: itself when printable ASCII, else '?'.
        char expected = unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
        if (kept >= display.size() || display[kept] != expected)
            std::abort();
        ++kept;
    }
    if (display.size() != kept || display.size() > units.size())
        std::abort();
    for (size_t i = 0; i < display.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(display[i]);
        if (byte < 0x20 || byte >= 0x7F)
            std::abort();  // nothing a terminal would act on
    }
    return 0;
}
