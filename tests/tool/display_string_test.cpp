// toDisplayString: a byte-per-unit filter that never lets a multi-byte sequence out.
#include <gtest/gtest.h>

#include <string>

#include "listing.h"

using orvex::toDisplayString;
using platform::String16;

static std::string bytesOf(const platform::String8& text) {
    return std::string(text.c_str(), text.size());
}

static String16 unitsOf(std::u16string units) {
    return String16(units.data(), units.size());
}

TEST(DisplayString, KeepsSevenBitTextByteForByte) {
    std::u16string all;
    for (char16_t unit = 1; unit <= 0x7F; ++unit)
        all.push_back(unit);
    platform::String8 display = toDisplayString(unitsOf(all));
    ASSERT_EQ(display.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(display[i], static_cast<char>(all[i]));
}

TEST(DisplayString, DropsZeroUnits) {
    EXPECT_EQ(bytesOf(toDisplayString(unitsOf(std::u16string(u"ab\0cd", 5)))), "abcd");
    EXPECT_EQ(bytesOf(toDisplayString(unitsOf(std::u16string(3, u'\0')))), "");
}

TEST(DisplayString, ReplacesUnitsAboveSevenBitsWithOneQuestionMark) {
    const char16_t units[] = {u'a', 0x80, 0xFF, 0x100, 0x20AC, 0xD800, 0xDC00, 0xFFFF, u'z'};
    platform::String8 display = toDisplayString(String16(units, std::size(units)));
    EXPECT_EQ(bytesOf(display), "a???????z");
}

TEST(DisplayString, SurrogatePairGivesOneByteForEachUnit) {
    // U+1F600 as its two units: each unit is judged alone.
    String16 text("\xF0\x9F\x98\x80");
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(bytesOf(toDisplayString(text)), "??");
}
