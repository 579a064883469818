// The printed form of parcels: each item type, the escapes inside quotes and the
// malformed tail.
#include <gtest/gtest.h>

#include "capture_output.h"
#include "platform/ipc.h"
#include "wire_bytes.h"

namespace platform {
namespace {

using orvex::test::kTagInt32;
using orvex::test::kTagNull;
using orvex::test::kTagString16;
using orvex::test::RawBytes;
using testing::CaptureOutput;
using testing::printed;

// An empty parcel prints as just the wrapper, with nothing between the parentheses.
TEST(ParcelPrint, EmptyParcel) {
    EXPECT_EQ(printed(Parcel()), "Parcel()");
}

// Each writer has its own printed label: token, i32 and s16 for values, null for an empty
// UniqueFd, and object for a real fd, whose number is never shown. INT32_MIN is spelled
// -2147483647 - 1 because the literal 2147483648 does not fit in an int.
TEST(ParcelPrint, EachItemType) {
    Parcel parcel;
    ASSERT_EQ(parcel.writeInterfaceToken(String16("some.Interface")), STATUS_OK);
    ASSERT_EQ(parcel.writeInt32(7), STATUS_OK);
    ASSERT_EQ(parcel.writeInt32(-2147483647 - 1), STATUS_OK);
    ASSERT_EQ(parcel.writeString16(String16("hi")), STATUS_OK);
    ASSERT_EQ(parcel.writeString16(String16()), STATUS_OK);
    ASSERT_EQ(parcel.writeObjectFd(UniqueFd()), STATUS_OK);
    // ::dup gives a fresh descriptor that the parcel takes over, so the test never closes
    // STDIN_FILENO itself.
    ASSERT_EQ(parcel.writeObjectFd(UniqueFd(::dup(STDIN_FILENO))), STATUS_OK);
    EXPECT_EQ(printed(parcel),
              "Parcel(token \"some.Interface\", i32 7, i32 -2147483648, s16 \"hi\", s16 \"\", "
              "null, object)");
}

// Items are joined by ", ", so a single item prints with no separator before or after it.
TEST(ParcelPrint, OneItemHasNoSeparator) {
    Parcel parcel;
    ASSERT_EQ(parcel.writeInt32(0), STATUS_OK);
    EXPECT_EQ(printed(parcel), "Parcel(i32 0)");
}

TEST(ParcelPrint, EscapesInsideQuotes) {
    const char16_t units[] = {'"', '\\', '\n', '\t', '\r',   0x1F,   ' ',
                              '~', 0x7F, 0,    0xE9, 0xABCD, 0xD800, 'a'};
    Parcel parcel;
    ASSERT_EQ(parcel.writeString16(String16(units, sizeof(units) / sizeof(units[0]))), STATUS_OK);
    EXPECT_EQ(printed(parcel),
              "Parcel(s16 \"\\\"\\\\\\n\\t\\r\\u001f ~\\u007f\\u0000\\u00e9\\uabcd\\ud800a\")");
}

// Interface tokens go through the same escaping as s16 strings.
TEST(ParcelPrint, TokenEscapesLikeStrings) {
    Parcel parcel;
    ASSERT_EQ(parcel.writeInterfaceToken(String16("a\"b")), STATUS_OK);
    EXPECT_EQ(printed(parcel), "Parcel(token \"a\\\"b\")");
}

// The bytes run Int32 5 (bytes 0-7), then Null (8-11), then a String16 with count 1000 and only
// two units (12-23). The valid prefix ends at 12, so the last 12 bytes print as the malformed
// tail. setData fails, yet the parcel keeps every byte.
TEST(ParcelPrint, MalformedTailIsTheLastItem) {
    RawBytes bytes;
    bytes.words({kTagInt32, 5, kTagNull, kTagString16, 1000}).units({'x', 'y'});
    Parcel parcel;
    ASSERT_EQ(parcel.setData(bytes.data(), bytes.size()), STATUS_BAD_VALUE);
    EXPECT_EQ(printed(parcel), "Parcel(i32 5, null, <malformed: 12 bytes at offset 12>)");
}

// Here there is no valid prefix, so the tail starts at offset 0 and spans all 7 bytes.
TEST(ParcelPrint, WhollyMalformedParcel) {
    const uint8_t bytes[] = {9, 9, 9, 9, 9, 9, 9};
    Parcel parcel;
    ASSERT_EQ(parcel.setData(bytes, sizeof(bytes)), STATUS_BAD_VALUE);
    EXPECT_EQ(printed(parcel), "Parcel(<malformed: 7 bytes at offset 0>)");
}

// 100000 units must go out in fewer than 1562 emits (100000 / 64), so output is batched rather
// than written unit by unit.
TEST(ParcelPrint, LongStringsPrintInFullInFewPieces) {
    const size_t units = 100000;
    Parcel parcel;
    ASSERT_EQ(parcel.writeString16(String16(std::u16string(units, u'q').data(), units)), STATUS_OK);
    CaptureOutput out;
    parcel.print(out);
    EXPECT_EQ(out.text(), "Parcel(s16 \"" + std::string(units, 'q') + "\")");
    EXPECT_LT(out.emits(), units / 64) << "the printer should not emit unit by unit";
}

// After one read the position is 8. Printing still starts from byte 0, and the next read still
// returns 2.
TEST(ParcelPrint, PrintingDoesNotMoveTheReadPosition) {
    Parcel parcel;
    ASSERT_EQ(parcel.writeInt32(1), STATUS_OK);
    ASSERT_EQ(parcel.writeInt32(2), STATUS_OK);
    int32_t value;
    ASSERT_EQ(parcel.readInt32(&value), STATUS_OK);
    EXPECT_EQ(printed(parcel), "Parcel(i32 1, i32 2)");
    ASSERT_EQ(parcel.readInt32(&value), STATUS_OK);
    EXPECT_EQ(value, 2);
}

// operator<< on CaptureOutput produces the same text as print.
TEST(ParcelPrint, StreamOperatorPrintsTheSame) {
    Parcel parcel;
    ASSERT_EQ(parcel.writeString16(String16("r")), STATUS_OK);
    CaptureOutput out;
    out << "Result: " << parcel << "\n";
    EXPECT_EQ(out.text(), "Result: Parcel(s16 \"r\")\n");
}

}  // namespace
}  // namespace platform
