// UTF-8 to UTF-16 conversion (well-formed text and every class of malformed
// sequence), the way back with utf8Of, and String16 as a hashed key.
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace platform {
namespace {

// Copies exactly size() units, so zero units inside the text are kept.
std::u16string unitsOf(const String16& text) {
    return std::u16string(text.data(), text.size());
}

std::u16string decode(const std::string& bytes) {
    return unitsOf(String16(bytes.data(), bytes.size()));
}

std::string encode(const std::u16string& units) {
    String8 text = utf8Of(String16(units.data(), units.size()));
    return std::string(text.c_str(), text.size());
}

// U+FFFD, the replacement character that malformed input turns into.
constexpr char16_t R = 0xFFFD;

TEST(Utf8Decode, AsciiConvertsUnitForByte) {
    std::string all;
    // Zero is left out because the C-string form would stop at it.
    for (int c = 1; c < 0x80; ++c)
        all.push_back(static_cast<char>(c));
    const std::u16string units = unitsOf(String16(all.c_str()));
    ASSERT_EQ(units.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(units[i], static_cast<char16_t>(all[i]));
    // A null pointer, an empty string and the default all give an empty text.
    EXPECT_TRUE(String16(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(String16("").empty());
    EXPECT_TRUE(String16().empty());
}

TEST(Utf8Decode, MultiByteForms) {
    // Each length's smallest and largest value is tried: 0x80 and 0x7FF for two bytes, 0x800 and
    // 0xFFFF for three, with 0xD7FF and 0xE000 either side of the surrogates.
    EXPECT_EQ(decode("\xC2\x80"), u"\u0080");
    EXPECT_EQ(decode("\xC3\xA9"), u"\u00E9");
    EXPECT_EQ(decode("\xDF\xBF"), u"\u07FF");
    EXPECT_EQ(decode("\xE0\xA0\x80"), u"\u0800");
    EXPECT_EQ(decode("\xE2\x82\xAC"), u"\u20AC");
    EXPECT_EQ(decode("\xED\x9F\xBF"), u"\uD7FF");
    EXPECT_EQ(decode("\xEE\x80\x80"), u"\uE000");
    EXPECT_EQ(decode("\xEF\xBF\xBF"), u"\uFFFF");
    EXPECT_EQ(decode("\xF0\x90\x80\x80"), u"\U00010000");
    // A value above 0xFFFF becomes a surrogate pair; U+10FFFF, the largest, becomes 0xDBFF 0xDFFF.
    EXPECT_EQ(decode("\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(decode("\xF4\x8F\xBF\xBF"), (std::u16string{0xDBFF, 0xDFFF}));
    EXPECT_EQ(decode("a\xC3\xA9z"), u"a\u00E9z");
}

TEST(Utf8Decode, EachMalformedSequenceIsOneReplacement) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string units;
    };
    // A valid but cut-off prefix becomes one R, and a byte that cannot begin or continue a
    // sequence becomes one R of its own; "\xE0\x80\x80" gives three, because E0 may only be
    // followed by A0 to BF.
    const Case cases[] = {
        {"lone continuation", "\x80", {R}},
        {"two continuations", "a\x80\xBF", {'a', R, R}},
        {"C0 lead (always overlong)", "\xC0\x80", {R, R}},
        {"C1 lead", "\xC1\xBF", {R, R}},
        {"F5 lead", "\xF5\x80\x80\x80", {R, R, R, R}},
        {"FF lead", "\xFFz", {R, 'z'}},
        {"2-byte lead then ASCII", "\xC3z", {R, 'z'}},
        {"3-byte truncated after 2", "\xE2\x82z", {R, 'z'}},
        {"3-byte truncated after 1", "\xE2z", {R, 'z'}},
        {"4-byte truncated after 3", "\xF0\x9F\x98z", {R, 'z'}},
        {"overlong 3-byte", "\xE0\x80\x80", {R, R, R}},
        {"overlong 3-byte at the edge", "\xE0\x9F\xBF", {R, R, R}},
        {"overlong 4-byte", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
        {"encoded high surrogate", "\xED\xA0\x80", {R, R, R}},
        {"encoded low surrogate", "\xED\xBF\xBF", {R, R, R}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"two truncated prefixes", "\xE2\x82\xE2\x82", {R, R}},
        {"truncated then valid", "\xF0\x9F\xC3\xA9", {R, 0xE9}},
        {"lead byte then a lead byte", "\xC3\xC3\xA9", {R, 0xE9}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.bytes), c.units) << c.what;
}

TEST(Utf8Decode, TruncatedAtTheEndOrTheTerminator) {
    // The length form stops at `length`, the C-string form at the 0 byte; neither
    // reads the byte after.
    const char bytes[] = "\xF0\x9F\x98\x80";
    // Every cut of the four-byte sequence, at 1, 2 or 3 bytes, gives one R.
    for (size_t length = 1; length < 4; ++length) {
        EXPECT_EQ(unitsOf(String16(bytes, length)), std::u16string(1, R)) << length;
    }
    EXPECT_EQ(unitsOf(String16("ab\xE2\x82")), (std::u16string{'a', 'b', R}));
    EXPECT_EQ(unitsOf(String16("\xC3")), std::u16string(1, R));
    const char cut[] = {'\xE2', '\x82', '\0', '\xAC'};
    // The C-string form stops at the 0 byte, so E2 82 is a cut prefix and 0xAC is never read.
    EXPECT_EQ(unitsOf(String16(cut)), std::u16string(1, R));
}

TEST(Utf8Decode, LengthFormKeepsZeroBytes) {
    const char bytes[] = {'a', '\0', 'b', '\0'};
    // The length form keeps zero bytes as zero units; the C-string form of the same bytes stops at
    // the first.
    EXPECT_EQ(unitsOf(String16(bytes, 4)), (std::u16string{'a', 0, 'b', 0}));
    EXPECT_EQ(unitsOf(String16(bytes)), u"a");
    EXPECT_TRUE(String16(bytes, 0).empty());
}

TEST(Utf8Encode, RoundTripsEveryScalarValue) {
    // Every scalar value is tried; surrogates are skipped because they are not scalar values.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::u16string units;
        if (c < 0x10000) {
            units.push_back(static_cast<char16_t>(c));
        } else {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        const std::string bytes = encode(units);
        // UTF-8 length by range: below 0x80 one byte, below 0x800 two, below 0x10000 three,
        // otherwise four.
        const size_t expectedLength = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        ASSERT_EQ(bytes.size(), expectedLength) << std::hex << static_cast<uint32_t>(c);
        ASSERT_EQ(decode(bytes), units) << std::hex << static_cast<uint32_t>(c);
    }
}

TEST(Utf8Encode, LoneSurrogatesBecomeReplacements) {
    // A lone surrogate becomes EF BF BD, the UTF-8 form of U+FFFD.
    EXPECT_EQ(encode({0xD800}), "\xEF\xBF\xBD");
    EXPECT_EQ(encode({0xDC00, 'a'}),
              "\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(encode({'a', 0xD83D}), "a\xEF\xBF\xBD");
    // A low surrogate before a high one forms no pair, so each becomes a replacement.
    EXPECT_EQ(encode({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // The first high surrogate is followed by another high surrogate, so only the second one
    // pairs.
    EXPECT_EQ(encode({0xD83D, 0xD83D, 0xDE00}), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
    // A zero unit is encoded as a zero byte, not dropped.
    EXPECT_EQ(encode({0, 'x'}), std::string("\0x", 2));
}

TEST(String16, UnitsComparisonAndAppend) {
    String16 text("ab");
    text.append(String16("c"));
    text.append(u'\u00E9');
    EXPECT_EQ(text.size(), 4u);
    EXPECT_EQ(text[3], 0xE9);
    EXPECT_EQ(text, String16("abc\xC3\xA9"));
    EXPECT_LT(String16("abc"), String16("abd"));
    // Texts whose common part is equal but whose lengths differ are unequal.
    EXPECT_NE(String16("a"), String16("a\xC3\xA9"));
    const String16 copy = text;
    EXPECT_EQ(copy, text);
}

TEST(String16, KeyOfAnUnorderedMap) {
    std::unordered_map<String16, int> values;
    values[String16("a")] = 1;
    values[String16("a\xC3\xA9")] = 2;
    // Built from one unit, this key equals String16("a") and replaces its value, so the map still
    // holds two keys.
    values[String16(u"a", 1)] = 3;
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(values.at(String16("a")), 3);
    EXPECT_EQ(values.at(String16("a\xC3\xA9")), 2);
}

}  // namespace
}  // namespace platform
