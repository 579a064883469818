// toDisplayString: a byte-per-unit filter that never lets a multi-byte sequence out.
#include <gtest/gtest.h>

#include <string>

#include "listing.h"

using orvex::toDisplayString;
using platform::String16;

// Copies exactly size() bytes, so the result's length is the display string's size and not its
// length up to a NUL.
static std::string bytesOf(const platform::String8& text) {
    return std::string(text.c_str(), text.size());
}

// Passing an explicit length keeps embedded zero units in the String16.
static String16 unitsOf(std::u16string units) {
    return String16(units.data(), units.size());
}

TEST(DisplayString, KeepsPrintableAsciiAndShowsControlUnitsAsQuestionMarks) {
    // Unit 0 is left out because it is dropped (checked separately), so the output length must
    // equal the input length.
    std::u16string all;
    for (char16_t unit = 1; unit <= 0x7F; ++unit)
        all.push_back(unit);
    platform::String8 display = toDisplayString(unitsOf(all));
    ASSERT_EQ(display.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        // 0x20 through 0x7E count as printable; 0x7F and everything below 0x20 must become '?'.
        const bool printable = all[i] >= 0x20 && all[i] < 0x7F;
        EXPECT_EQ(display[i], printable ? static_cast<char>(all[i]) : '?') << i;
    }
    // An escape sequence and a forged line come out inert.
    EXPECT_EQ(bytesOf(toDisplayString(String16("\x1b]52;c;aGk=\x07\r\n0\tx"))),
              "?]52;c;aGk=???0?x");
}

TEST(DisplayString, DropsZeroUnits) {
    // The length 5 keeps the zero unit inside "ab\0cd", and the output must be the 4 bytes "abcd".
    EXPECT_EQ(bytesOf(toDisplayString(unitsOf(std::u16string(u"ab\0cd", 5)))), "abcd");
    EXPECT_EQ(bytesOf(toDisplayString(unitsOf(std::u16string(3, u'\0')))), "");
}

TEST(DisplayString, ReplacesUnitsAboveSevenBitsWithOneQuestionMark) {
    // Includes lone surrogates and 0xFFFF. Each of the seven non-ASCII units must become exactly
    // one '?'.
    const char16_t units[] = {u'a', 0x80, 0xFF, 0x100, 0x20AC, 0xD800, 0xDC00, 0xFFFF, u'z'};
    platform::String8 display = toDisplayString(String16(units, std::size(units)));
    EXPECT_EQ(bytesOf(display), "a???????z");
}

TEST(DisplayString, SurrogatePairGivesOneByteForEachUnit) {
    // U+1F600 as its two units: each unit is judged alone.
    String16 text("\xF0\x9F\x98\x80");
    // Confirms that the UTF-8 input became two UTF-16 units before the output is judged.
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(bytesOf(toDisplayString(text)), "??");
}
