// Parcels built by the writers: round trips of every item type, reads of the
// wrong type or past the end, strings-or-null, and the size and object limits.
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "fd_checks.h"
#include "platform/ipc.h"

namespace platform {
namespace {

using orvex::test::devNull;
using orvex::test::isOpen;

// Only the one real fd shows up in objectFds. The empty UniqueFd and writeStrongObject(nullptr)
// carry none. Every item is whole words, so dataSize is a multiple of 4.
TEST(ParcelRoundTrip, EveryItemTypeInOrder) {
    Parcel parcel;
    UniqueFd fd = devNull();
    ASSERT_TRUE(fd);
    const int rawFd = fd.get();
    ASSERT_EQ(parcel.writeInterfaceToken(String16("demo.Echo")), STATUS_OK);
    ASSERT_EQ(parcel.writeInt32(-123456), STATUS_OK);
    ASSERT_EQ(parcel.writeString16(String16("h\xC3\xA9llo")), STATUS_OK);
    ASSERT_EQ(parcel.writeObjectFd(UniqueFd()), STATUS_OK);
    ASSERT_EQ(parcel.writeObjectFd(std::move(fd)), STATUS_OK);
    ASSERT_EQ(parcel.writeStrongObject(nullptr), STATUS_OK);
    ASSERT_EQ(parcel.writeString16(String16()), STATUS_OK);
    ASSERT_EQ(parcel.writeInt32(INT32_MIN), STATUS_OK);
    EXPECT_EQ(parcel.objectFds().size(), 1u);
    EXPECT_EQ(parcel.dataSize() % 4, 0u);
    EXPECT_EQ(parcel.validSize(), parcel.dataSize());

    String16 text;
    int32_t value = 0;
    UniqueFd got;
    EXPECT_EQ(parcel.peekItem(), ParcelItem::InterfaceToken);
    ASSERT_EQ(parcel.readInterfaceToken(&text), STATUS_OK);
    EXPECT_EQ(text, String16("demo.Echo"));
    ASSERT_EQ(parcel.readInt32(&value), STATUS_OK);
    EXPECT_EQ(value, -123456);
    ASSERT_EQ(parcel.readString16(&text), STATUS_OK);
    EXPECT_EQ(text, String16("h\xC3\xA9llo"));
    EXPECT_EQ(parcel.peekItem(), ParcelItem::NullObject);
    // Taking a null object succeeds and yields an empty UniqueFd.
    ASSERT_EQ(parcel.takeObjectFd(&got), STATUS_OK);
    EXPECT_FALSE(got);
    EXPECT_EQ(parcel.peekItem(), ParcelItem::Object);
    ASSERT_EQ(parcel.takeObjectFd(&got), STATUS_OK);
    EXPECT_EQ(got.get(), rawFd);
    EXPECT_TRUE(isOpen(rawFd));
    // The item from writeStrongObject(nullptr) also comes back as an empty fd.
    ASSERT_EQ(parcel.takeObjectFd(&got), STATUS_OK);
    EXPECT_FALSE(got);
    ASSERT_EQ(parcel.readString16(&text), STATUS_OK);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(parcel.readInt32(&value), STATUS_OK);
    EXPECT_EQ(value, INT32_MIN);
    EXPECT_EQ(parcel.peekItem(), ParcelItem::None);
    EXPECT_EQ(parcel.readPosition(), parcel.dataSize());
}

// Int32 is tag word 1, then 0x01020304 stored little-endian as 4,3,2,1. The String16 is tag 2,
// count 3, then 6 bytes of units padded with two zeros to 8. That makes 24 bytes in all.
TEST(ParcelRoundTrip, EncodingIsTaggedLittleEndianWords) {
    Parcel parcel;
    ASSERT_EQ(parcel.writeInt32(0x01020304), STATUS_OK);
    ASSERT_EQ(parcel.writeString16(String16("abc")), STATUS_OK);
    const uint8_t expected[] = {1, 0, 0, 0, 4, 3, 2, 1,                                 // Int32
                                2, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};  // s16
    ASSERT_EQ(parcel.dataSize(), sizeof(expected));
    EXPECT_EQ(std::memcmp(parcel.data(), expected, sizeof(expected)), 0);
}

TEST(ParcelRoundTrip, StringsKeepEveryUnitIncludingSurrogatesAndZeros) {
    const char16_t units[] = {0, 0xD800, 0xDFFF, 0xFFFF, 'x', 0xD83D, 0xDE00};
    // The count of 7 is passed explicitly because the first unit is 0.
    const String16 text(units, 7);
    Parcel parcel;
    ASSERT_EQ(parcel.writeString16(text), STATUS_OK);
    String16 back;
    ASSERT_EQ(parcel.readString16(&back), STATUS_OK);
    EXPECT_EQ(back, text);
}

// 10000 Int32 items make 80000 bytes, so the buffer must grow several times without losing earlier
// items.
TEST(ParcelRoundTrip, GrowsPastTheInlineBufferAndKeepsEarlierItems) {
    Parcel parcel;
    for (int32_t i = 0; i < 10000; ++i)
        ASSERT_EQ(parcel.writeInt32(i), STATUS_OK);
    for (int32_t i = 0; i < 10000; ++i) {
        int32_t value = -1;
        ASSERT_EQ(parcel.readInt32(&value), STATUS_OK);
        ASSERT_EQ(value, i);
    }
}

TEST(ParcelRoundTrip, MoveCarriesBytesFdsAndPosition) {
    // 3 items (24 bytes) stay inline, while 100 items (800 bytes) force heap storage. The moves
    // must handle both.
    for (int count : {3, 100}) {  // inline and heap storage
        Parcel source;
        for (int32_t i = 0; i < count; ++i)
            ASSERT_EQ(source.writeInt32(i), STATUS_OK);
        ASSERT_EQ(source.writeObjectFd(devNull()), STATUS_OK);
        int32_t value;
        ASSERT_EQ(source.readInt32(&value), STATUS_OK);
        Parcel moved(std::move(source));
        // The moved-from parcel is left empty and owns no fds.
        EXPECT_EQ(source.dataSize(), 0u);
        EXPECT_TRUE(source.objectFds().empty());
        Parcel assigned;
        ASSERT_EQ(assigned.writeString16(String16("old")), STATUS_OK);
        assigned = std::move(moved);
        ASSERT_EQ(assigned.readInt32(&value), STATUS_OK);
        // The position of 8 survives both moves, so the next read returns the second value, 1.
        EXPECT_EQ(value, 1);
        // The Object item comes right after count Int32 items of 8 bytes each.
        assigned.setReadPosition(static_cast<size_t>(count) * 8);
        UniqueFd fd;
        ASSERT_EQ(assigned.takeObjectFd(&fd), STATUS_OK);
        EXPECT_TRUE(fd);
    }
}

// Each read of the wrong type returns STATUS_BAD_TYPE, leaves its output untouched and keeps the
// position at 0.
TEST(ParcelReads, WrongTypeLeavesThePositionUnchanged) {
    Parcel parcel;
    ASSERT_EQ(parcel.writeString16(String16("x")), STATUS_OK);
    int32_t value = 42;
    String16 text("unchanged");
    UniqueFd fd;
    EXPECT_EQ(parcel.readInt32(&value), STATUS_BAD_TYPE);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(parcel.readInterfaceToken(&text), STATUS_BAD_TYPE);
    EXPECT_EQ(text, String16("unchanged"));
    EXPECT_EQ(parcel.takeObjectFd(&fd), STATUS_BAD_TYPE);
    EXPECT_EQ(parcel.readPosition(), 0u);
    ASSERT_EQ(parcel.readString16(&text), STATUS_OK);
    EXPECT_EQ(text, String16("x"));
}

TEST(ParcelReads, PastTheEndFailsWithNotEnoughData) {
    Parcel parcel;
    int32_t value = 7;
    String16 text("keep");
    EXPECT_EQ(parcel.readInt32(&value), STATUS_NOT_ENOUGH_DATA);
    EXPECT_EQ(parcel.readString16(&text), STATUS_NOT_ENOUGH_DATA);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(text, String16("keep"));
    ASSERT_EQ(parcel.writeInt32(5), STATUS_OK);
    ASSERT_EQ(parcel.readInt32(&value), STATUS_OK);
    const size_t end = parcel.readPosition();
    EXPECT_EQ(parcel.readInt32(&value), STATUS_NOT_ENOUGH_DATA);
    EXPECT_EQ(parcel.readPosition(), end);
    EXPECT_EQ(parcel.peekItem(), ParcelItem::None);
}

// The no-argument readString16 returns empty on failure and does not advance. Position 8 is just
// past the Int32.
TEST(ParcelReads, ReadString16GivesEmptyForAnythingElse) {
    Parcel parcel;
    ASSERT_EQ(parcel.writeInt32(3), STATUS_OK);
    ASSERT_EQ(parcel.writeString16(String16("name")), STATUS_OK);
    EXPECT_TRUE(parcel.readString16().empty());
    EXPECT_EQ(parcel.readPosition(), 0u);
    parcel.setReadPosition(8);
    EXPECT_EQ(parcel.readString16(), String16("name"));
    EXPECT_TRUE(parcel.readString16().empty());
}

// Only Int32 -1 reads as null, and it clears the text. Int32 0 and a null object both give
// STATUS_BAD_TYPE without moving the position or changing the text. At the end of the data the
// result is STATUS_NOT_ENOUGH_DATA.
TEST(ParcelReads, String16OrNullAcceptsMinusOneOnly) {
    Parcel parcel;
    ASSERT_EQ(parcel.writeInt32(-1), STATUS_OK);
    ASSERT_EQ(parcel.writeString16(String16("s")), STATUS_OK);
    ASSERT_EQ(parcel.writeInt32(0), STATUS_OK);
    ASSERT_EQ(parcel.writeObjectFd(UniqueFd()), STATUS_OK);
    String16 text("before");
    bool isNull = false;
    ASSERT_EQ(parcel.readString16OrNull(&text, &isNull), STATUS_OK);
    EXPECT_TRUE(isNull);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(parcel.readString16OrNull(&text, &isNull), STATUS_OK);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(text, String16("s"));
    const size_t atZero = parcel.readPosition();
    EXPECT_EQ(parcel.readString16OrNull(&text, &isNull), STATUS_BAD_TYPE);
    EXPECT_EQ(parcel.readPosition(), atZero);
    EXPECT_EQ(text, String16("s"));
    int32_t zero = 9;
    ASSERT_EQ(parcel.readInt32(&zero), STATUS_OK);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(parcel.readString16OrNull(&text, &isNull), STATUS_BAD_TYPE);
    UniqueFd fd;
    ASSERT_EQ(parcel.takeObjectFd(&fd), STATUS_OK);
    EXPECT_EQ(parcel.readString16OrNull(&text, &isNull), STATUS_NOT_ENOUGH_DATA);
}

// Each item pair is an Int32 (8 bytes) plus an Object (4), so the Objects sit at 8, 20 and 32.
TEST(ParcelReads, ObjectFdsFollowTheirItemsWhenReadOutOfOrder) {
    Parcel parcel;
    int raw[3];
    for (int& fd : raw) {
        UniqueFd owned = devNull();
        fd = owned.get();
        ASSERT_EQ(parcel.writeInt32(fd), STATUS_OK);
        ASSERT_EQ(parcel.writeObjectFd(std::move(owned)), STATUS_OK);
    }
    // Items are 12 bytes apart: an Int32 (8) and an Object (4).
    UniqueFd got;
    parcel.setReadPosition(2 * 12 + 8);
    ASSERT_EQ(parcel.takeObjectFd(&got), STATUS_OK);
    EXPECT_EQ(got.get(), raw[2]);
    parcel.setReadPosition(8);
    ASSERT_EQ(parcel.takeObjectFd(&got), STATUS_OK);
    EXPECT_EQ(got.get(), raw[0]);
    // Taken once, a second read of the same item fails and stays put.
    parcel.setReadPosition(8);
    // A second take of the same Object fails with STATUS_BAD_VALUE and leaves got holding raw[0].
    EXPECT_EQ(parcel.takeObjectFd(&got), STATUS_BAD_VALUE);
    EXPECT_EQ(parcel.readPosition(), 8u);
    EXPECT_EQ(got.get(), raw[0]);
    parcel.setReadPosition(12 + 8);
    ASSERT_EQ(parcel.takeObjectFd(&got), STATUS_OK);
    EXPECT_EQ(got.get(), raw[1]);
}

// "abcdef" is 8 + 12 = 20 bytes and the Int32 is 8, so dataSize is 28. Positions 0 to 36 include
// mid-item offsets and offsets past the end. A read that succeeds must advance and stay within the
// buffer; one that fails must leave the position alone. check resets the position after each read.
TEST(ParcelReads, PositionOffAnItemBoundaryNeverReadsPastTheEnd) {
    Parcel parcel;
    ASSERT_EQ(parcel.writeString16(String16("abcdef")), STATUS_OK);
    ASSERT_EQ(parcel.writeInt32(2), STATUS_OK);
    // Run under the address sanitizer, this also shows no read leaves the buffer.
    for (size_t pos = 0; pos <= parcel.dataSize() + 8; ++pos) {
        int32_t value;
        String16 text;
        UniqueFd fd;
        const auto check = [&](status_t status) {
            if (status == STATUS_OK) {
                EXPECT_GT(parcel.readPosition(), pos);
                EXPECT_LE(parcel.readPosition(), parcel.dataSize());
            } else {
                EXPECT_EQ(parcel.readPosition(), pos);
            }
            parcel.setReadPosition(pos);
        };
        parcel.setReadPosition(pos);
        check(parcel.readInt32(&value));
        check(parcel.readString16(&text));
        check(parcel.takeObjectFd(&fd));
        // The parcel holds no Object items, so no position can yield an fd.
        EXPECT_FALSE(fd);
    }
}

TEST(ParcelLimits, TooLargeAtOnePastTheByteLimitLeavesTheParcelUnchanged) {
    Parcel parcel;
    // Fill to exactly kParcelMaxBytes with one big string and Int32 items.
    const size_t units = (kParcelMaxBytes - 8 - 1024) / 2;
    const String16 big(std::u16string(units, u'z').data(), units);
    ASSERT_EQ(parcel.writeString16(big), STATUS_OK);
    while (parcel.dataSize() + 8 <= kParcelMaxBytes)
        ASSERT_EQ(parcel.writeInt32(1), STATUS_OK);
    if (parcel.dataSize() + 4 == kParcelMaxBytes) {
        ASSERT_EQ(parcel.writeObjectFd(UniqueFd()), STATUS_OK);
    }
    ASSERT_EQ(parcel.dataSize(), kParcelMaxBytes);
    const size_t size = parcel.dataSize();
    // Once the parcel is full, every write fails and leaves dataSize and validSize as they were.
    EXPECT_EQ(parcel.writeInt32(2), STATUS_TOO_LARGE);
    EXPECT_EQ(parcel.writeObjectFd(UniqueFd()), STATUS_TOO_LARGE);
    EXPECT_EQ(parcel.writeString16(String16()), STATUS_TOO_LARGE);
    UniqueFd fd = devNull();
    const int raw = fd.get();
    EXPECT_EQ(parcel.writeObjectFd(std::move(fd)), STATUS_TOO_LARGE);
    // The rejected fd is closed. objectFds stays empty because only null objects were written.
    EXPECT_FALSE(isOpen(raw)) << "a rejected fd is consumed";
    EXPECT_EQ(parcel.dataSize(), size);
    EXPECT_EQ(parcel.validSize(), size);
    EXPECT_TRUE(parcel.objectFds().empty());
    String16 back;
    ASSERT_EQ(parcel.readString16(&back), STATUS_OK);
    EXPECT_EQ(back.size(), units);
}

TEST(ParcelLimits, StringItemExactlyAtTheLimitFitsAndOneUnitMoreDoesNot) {
    // A string item is 8 header bytes plus 2 per unit, so this many units fills kParcelMaxBytes
    // exactly.
    const size_t units = (kParcelMaxBytes - 8) / 2;
    {
        Parcel parcel;
        ASSERT_EQ(parcel.writeString16(String16(std::u16string(units, u'a').data(), units)),
                  STATUS_OK);
        EXPECT_EQ(parcel.dataSize(), kParcelMaxBytes);
    }
    {
        Parcel parcel;
        ASSERT_EQ(parcel.writeInt32(1), STATUS_OK);
        // 8 (Int32) + 8 + 2 * (units - 3) comes to 2 bytes over the limit. The token of full
        // length is 8 bytes over.
        EXPECT_EQ(parcel.writeString16(String16(std::u16string(units - 3, u'a').data(), units - 3)),
                  STATUS_TOO_LARGE);
        EXPECT_EQ(parcel.writeInterfaceToken(String16(std::u16string(units, u'a').data(), units)),
                  STATUS_TOO_LARGE);
        EXPECT_EQ(parcel.dataSize(), 8u);
    }
}

// After kParcelMaxObjects real fds, one more is rejected and closed, and the data stays the same.
// A null object still fits because only real fds count.
TEST(ParcelLimits, ObjectCountStopsAtTheKernelFdLimit) {
    Parcel parcel;
    for (size_t i = 0; i < kParcelMaxObjects; ++i) {
        UniqueFd fd = devNull();
        ASSERT_TRUE(fd);
        ASSERT_EQ(parcel.writeObjectFd(std::move(fd)), STATUS_OK);
    }
    const size_t size = parcel.dataSize();
    UniqueFd extra = devNull();
    const int raw = extra.get();
    EXPECT_EQ(parcel.writeObjectFd(std::move(extra)), STATUS_TOO_LARGE);
    EXPECT_FALSE(isOpen(raw));
    EXPECT_EQ(parcel.dataSize(), size);
    EXPECT_EQ(parcel.objectFds().size(), kParcelMaxObjects);
    // A null reference carries no fd and still fits.
    EXPECT_EQ(parcel.writeObjectFd(UniqueFd()), STATUS_OK);
}

// clear closes the parcel's fds and empties its bytes. Destruction closes the fd written after
// that.
TEST(ParcelOwnership, ClearAndDestructionCloseTheFds) {
    int raw;
    {
        Parcel parcel;
        UniqueFd fd = devNull();
        raw = fd.get();
        ASSERT_EQ(parcel.writeObjectFd(std::move(fd)), STATUS_OK);
        EXPECT_TRUE(isOpen(raw));
        parcel.clear();
        EXPECT_FALSE(isOpen(raw));
        EXPECT_EQ(parcel.dataSize(), 0u);
        fd = devNull();
        raw = fd.get();
        ASSERT_EQ(parcel.writeObjectFd(std::move(fd)), STATUS_OK);
    }
    EXPECT_FALSE(isOpen(raw));
}

}  // namespace
}  // namespace platform
