// The intent word parser and record writer: strtok_r-style splitting on '=', the
// categories list, and the items the record puts into a parcel.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intent.h"

using orvex::splitCategories;
using orvex::splitKeyValueWord;
using platform::Parcel;
using platform::String16;

namespace {

// Keeps the parser's return value and copies its outputs into owned strings, so tests can compare
// them after the word's view is gone.
struct Split {
    bool hasKey;
    std::string key;
    std::optional<std::string> value;
};

Split split(std::string_view word) {
    // Sentinel values reveal whether the parser wrote to its outputs; words with no key must leave
    // both as "unchanged".
    std::string_view key = "unchanged";
    std::optional<std::string_view> value = "unchanged";
    // value ends as nullopt only when the parser wrote nullopt; otherwise it holds the text the
    // parser left, including the sentinel.
    Split result{splitKeyValueWord(word, &key, &value), std::string(key), std::nullopt};
    if (value)
        result.value = std::string(*value);
    return result;
}

TEST(IntentWord, KeyAndValue) {
    Split s = split("action=run");
    EXPECT_TRUE(s.hasKey);
    EXPECT_EQ(s.key, "action");
    EXPECT_EQ(s.value, "run");
}

TEST(IntentWord, ValueEndsAtTheNextEquals) {
    // The value stops at the second '=', and the rest of the word is dropped.
    Split s = split("data=a=b");
    EXPECT_EQ(s.key, "data");
    EXPECT_EQ(s.value, "a");
}

TEST(IntentWord, RunsOfEqualsSeparateLikeOne) {
    // The leading "==" is skipped, "===" separates "type" from "x", and "==y" is discarded.
    Split s = split("==type===x==y");
    EXPECT_EQ(s.key, "type");
    EXPECT_EQ(s.value, "x");
}

TEST(IntentWord, LeadingEqualsIsSkippedAndValueIsAbsent) {
    Split s = split("=action");
    EXPECT_TRUE(s.hasKey);
    EXPECT_EQ(s.key, "action");
    EXPECT_EQ(s.value, std::nullopt);
}

TEST(IntentWord, KeyWithoutEqualsOrWithTrailingEqualsHasNoValue) {
    // A word with no '=', with one '=', or with a run of '=' at its end must all give the key and
    // no value.
    for (std::string_view word : {"action", "action=", "action==="}) {
        Split s = split(word);
        EXPECT_TRUE(s.hasKey) << word;
        EXPECT_EQ(s.key, "action") << word;
        EXPECT_EQ(s.value, std::nullopt) << word;
    }
}

TEST(IntentWord, EmptyOrOnlyEqualsHasNoKeyAndWritesNothing) {
    // An empty word, or a word made only of '=', must return false and leave both outputs
    // untouched.
    for (std::string_view word : {"", "=", "==", "====="}) {
        Split s = split(word);
        EXPECT_FALSE(s.hasKey) << word;
        EXPECT_EQ(s.key, "unchanged") << word;
        EXPECT_EQ(s.value, "unchanged") << word;
    }
}

TEST(IntentWord, LeavesTheWordUnchanged) {
    std::string word = "data=a=b";
    std::string_view key;
    std::optional<std::string_view> value;
    // The std::string converts to a string_view over the same buffer, so any write through the
    // parser would show in word.
    ASSERT_TRUE(splitKeyValueWord(word, &key, &value));
    EXPECT_EQ(word, "data=a=b");
    // The views point into the word itself.
    EXPECT_EQ(key.data(), word.data());
    // Offset 5 is just past "data=", so the value is a view in place rather than a copy.
    EXPECT_EQ(value->data(), word.data() + 5);
}

std::vector<std::string> categoriesOf(std::string_view list) {
    std::vector<std::string> out;
    // Each view points into list, so it is copied to a string before list can go away.
    for (std::string_view entry : splitCategories(list))
        out.emplace_back(entry);
    return out;
}

TEST(IntentCategories, SplitsAtCommasSkippingEmptyEntries) {
    using V = std::vector<std::string>;
    EXPECT_EQ(categoriesOf("a,b,c"), (V{"a", "b", "c"}));
    EXPECT_EQ(categoriesOf(",a,,b,"), (V{"a", "b"}));
    EXPECT_EQ(categoriesOf("single"), (V{"single"}));
    EXPECT_EQ(categoriesOf(""), V{});
    // Only commas, or nothing at all, yields no entries.
    EXPECT_EQ(categoriesOf(",,,"), V{});
}

TEST(IntentCategories, HasNoFixedLimit) {
    std::string list;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        expected.push_back("c" + std::to_string(i));
        // Every entry gets a trailing comma, so the final empty entry must also be skipped.
        list += expected.back() + ",";
    }
    EXPECT_EQ(categoriesOf(list), expected);
}

// Reads a string-or-null item; "<null>" for the int32 -1, "<bad>" for anything else.
std::string readStringOrNull(const Parcel& parcel) {
    String16 text;
    bool isNull = false;
    // A non-OK read, meaning the next item is neither a string nor the null marker, gives "<bad>".
    if (parcel.readString16OrNull(&text, &isNull) != platform::STATUS_OK)
        return "<bad>";
    if (isNull)
        return "<null>";
    // utf8Of yields a String8, and c_str() makes the copy stop at its first NUL.
    return platform::utf8Of(text).c_str();
}

int32_t readInt(const Parcel& parcel) {
    // A sentinel, so that a failed read also returns a visibly wrong value besides failing the
    // EXPECT.
    int32_t value = 0x7EADBEEF;
    EXPECT_EQ(parcel.readInt32(&value), platform::STATUS_OK);
    return value;
}

// Runs the record writer over `words` (argv-like), returning where it stopped.
int writeRecord(Parcel& parcel, std::vector<std::string> words) {
    // The argv pointers point into the vector's strings, and the vector is not resized afterwards,
    // so the pointers stay valid.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // The writer advances cursor past each word it consumes and leaves it at the first word it did
    // not take.
    int cursor = 0;
    EXPECT_EQ(orvex::writeIntentRecord(parcel, static_cast<int>(argv.size()), argv.data(), &cursor),
              platform::STATUS_OK);
    // Checks that the writer left the argv entries pointing at the same buffers.
    for (size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(argv[i], words[i].data());
    return cursor;
}

// Seven items: three null strings, flags 0, a null component, a category count of 0 and the
// closing -1.
TEST(IntentRecord, DefaultsAreSevenItems) {
    Parcel parcel;
    EXPECT_EQ(writeRecord(parcel, {}), 0);
    EXPECT_EQ(readStringOrNull(parcel), "<null>");
    EXPECT_EQ(readStringOrNull(parcel), "<null>");
    EXPECT_EQ(readStringOrNull(parcel), "<null>");
    EXPECT_EQ(readInt(parcel), 0);
    EXPECT_EQ(readStringOrNull(parcel), "<null>");
    EXPECT_EQ(readInt(parcel), 0);
    EXPECT_EQ(readInt(parcel), -1);
    // Nothing may follow the record in the parcel.
    EXPECT_EQ(parcel.peekItem(), platform::ParcelItem::None);
}

TEST(IntentRecord, FieldsInOrderLaterKeyWinsUnknownKeysConsumed) {
    Parcel parcel;
    // "flags=3" is an unknown key and is consumed. The writer stops at index 7, the "=" word, so
    // "i32" is never read.
    int stopped = writeRecord(parcel, {"component=c.D", "type=t", "flags=3", "action=first",
                                       "launchFlags=12", "data=u", "action=second", "=", "i32"});
    EXPECT_EQ(stopped, 7);  // the "=" word has no key and ends the record
    EXPECT_EQ(readStringOrNull(parcel), "second");
    EXPECT_EQ(readStringOrNull(parcel), "u");
    EXPECT_EQ(readStringOrNull(parcel), "t");
    EXPECT_EQ(readInt(parcel), 12);
    EXPECT_EQ(readStringOrNull(parcel), "c.D");
    EXPECT_EQ(readInt(parcel), 0);
    EXPECT_EQ(readInt(parcel), -1);
    EXPECT_EQ(parcel.peekItem(), platform::ParcelItem::None);
}

TEST(IntentRecord, KeyWithoutValueResetsToDefault) {
    Parcel parcel;
    // All four words are consumed, so the cursor ends at 4, and the bare words reset action and
    // launchFlags.
    EXPECT_EQ(writeRecord(parcel, {"action=a", "launchFlags=5", "action", "launchFlags"}), 4);
    EXPECT_EQ(readStringOrNull(parcel), "<null>");
    EXPECT_EQ(readStringOrNull(parcel), "<null>");
    EXPECT_EQ(readStringOrNull(parcel), "<null>");
    EXPECT_EQ(readInt(parcel), 0);
}

TEST(IntentRecord, CategoriesAreCountedThenCarriedInOrder) {
    std::string list;
    for (int i = 0; i < 20; ++i)
        list += ",cat" + std::to_string(i) + ",";
    Parcel parcel;
    // The second categories word replaces x,y entirely.
    EXPECT_EQ(writeRecord(parcel, {"categories=x,y", "categories=" + list}), 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readStringOrNull(parcel), "<null>");
    EXPECT_EQ(readInt(parcel), 0);
    EXPECT_EQ(readStringOrNull(parcel), "<null>");
    // ASSERT stops the test here, so the loop never reads 20 strings after a wrong count.
    ASSERT_EQ(readInt(parcel), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(readStringOrNull(parcel), "cat" + std::to_string(i));
    EXPECT_EQ(readInt(parcel), -1);
    EXPECT_EQ(parcel.peekItem(), platform::ParcelItem::None);
}

TEST(IntentRecord, CategoriesWithoutValueClearTheList) {
    Parcel parcel;
    // A bare categories word clears the list, so the count is 0 and no names follow.
    EXPECT_EQ(writeRecord(parcel, {"categories=a,b", "categories"}), 2);
    for (int i = 0; i < 3; ++i)
        readStringOrNull(parcel);
    readInt(parcel);
    readStringOrNull(parcel);
    EXPECT_EQ(readInt(parcel), 0);
    EXPECT_EQ(readInt(parcel), -1);
    EXPECT_EQ(parcel.peekItem(), platform::ParcelItem::None);
}

TEST(IntentRecord, FullParcelIsReported) {
    // A value near the largest single argument, repeated until the parcel overflows.
    std::string big = "data=" + std::string(120 * 1024, 'x');
    Parcel parcel;
    platform::status_t status = platform::STATUS_OK;
    // Each call appends another full record to the same parcel. The loop stops at the first non-OK
    // status or after 64 records.
    for (int i = 0; i < 64 && status == platform::STATUS_OK; ++i) {
        std::vector<char*> argv{big.data()};
        int cursor = 0;
        status = orvex::writeIntentRecord(parcel, 1, argv.data(), &cursor);
    }
    EXPECT_EQ(status, platform::STATUS_TOO_LARGE);
    // After the failed write, the parcel's data must still be no larger than the maximum.
    EXPECT_LE(parcel.dataSize(), platform::kParcelMaxBytes);
}

}  // namespace
