// Rebuilding parcels from received bytes: hostile input is cut back to its valid
// prefix, reported as STATUS_BAD_VALUE, and fds nobody accounts for are closed.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "capture_output.h"
#include "fd_checks.h"
#include "platform/ipc.h"
#include "wire_bytes.h"

namespace platform {
namespace {

using orvex::test::devNull;
using orvex::test::isOpen;
using orvex::test::kTagBool;
using orvex::test::kTagBytes;
using orvex::test::kTagFd;
using orvex::test::kTagInt32;
using orvex::test::kTagInt64;
using orvex::test::kTagList;
using orvex::test::kTagNull;
using orvex::test::kTagObject;
using orvex::test::kTagRecord;
using orvex::test::kTagSharedBytes;
using orvex::test::kTagString16;
using orvex::test::kTagToken;
using orvex::test::RawBytes;
using testing::printed;

// Opens `count` fds, handing their numbers back in `raw`.
std::vector<UniqueFd> someFds(size_t count, std::vector<int>* raw) {
    // The UniqueFds keep ownership, and the raw numbers are copied out so isOpen can check each fd
    // after ownership moves into a parcel.
    std::vector<UniqueFd> fds = orvex::test::openDevNull(count);
    *raw = orvex::test::rawFds(fds);
    return fds;
}

// One fd is supplied for the one real Object. The item written from an empty UniqueFd is a null
// and takes no fd from the list.
TEST(ParcelReceive, WellFormedBytesRoundTripWithTheirFds) {
    Parcel sent;
    ASSERT_EQ(sent.writeInterfaceToken(String16("a.B")), STATUS_OK);
    ASSERT_EQ(sent.writeInt32(9), STATUS_OK);
    ASSERT_EQ(sent.writeObjectFd(devNull()), STATUS_OK);
    ASSERT_EQ(sent.writeString16(String16("xyz")), STATUS_OK);
    ASSERT_EQ(sent.writeObjectFd(UniqueFd()), STATUS_OK);
    std::vector<int> raw;
    Parcel received;
    ASSERT_EQ(received.setData(sent.data(), sent.dataSize(), someFds(1, &raw)), STATUS_OK);
    EXPECT_EQ(received.validSize(), sent.dataSize());
    EXPECT_EQ(printed(received), printed(sent));
    String16 text;
    int32_t value;
    UniqueFd fd;
    ASSERT_EQ(received.readInterfaceToken(&text), STATUS_OK);
    ASSERT_EQ(received.readInt32(&value), STATUS_OK);
    ASSERT_EQ(received.takeObjectFd(&fd), STATUS_OK);
    // The received parcel hands back the very descriptor number that was passed to setData.
    EXPECT_EQ(fd.get(), raw[0]);
    ASSERT_EQ(received.readString16(&text), STATUS_OK);
    EXPECT_EQ(text, String16("xyz"));
}

// prepareReceive returns a writable buffer of the requested size and throws away the stale string.
// Nothing can be read until finishReceive validates what was copied in.
TEST(ParcelReceive, PrepareAndFinishFillTheParcelInPlace) {
    Parcel sent;
    ASSERT_EQ(sent.writeInt32(77), STATUS_OK);
    Parcel received;
    ASSERT_EQ(received.writeString16(String16("stale")), STATUS_OK);
    uint8_t* buffer = received.prepareReceive(sent.dataSize());
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(received.peekItem(), ParcelItem::None) << "nothing readable before finishReceive";
    std::memcpy(buffer, sent.data(), sent.dataSize());
    ASSERT_EQ(received.finishReceive({}), STATUS_OK);
    int32_t value = 0;
    ASSERT_EQ(received.readInt32(&value), STATUS_OK);
    EXPECT_EQ(value, 77);
    // The limit is inclusive: kParcelMaxBytes gets a buffer, one byte more gets nullptr, and the
    // parcel can be prepared again after finishReceive.
    EXPECT_EQ(received.prepareReceive(kParcelMaxBytes + 1), nullptr);
    EXPECT_NE(received.prepareReceive(kParcelMaxBytes), nullptr);
}

// A null pointer with length zero is accepted and gives an empty parcel.
TEST(ParcelReceive, EmptyBytesAreAnEmptyParcel) {
    Parcel parcel;
    EXPECT_EQ(parcel.setData(nullptr, 0), STATUS_OK);
    EXPECT_EQ(parcel.peekItem(), ParcelItem::None);
    EXPECT_EQ(printed(parcel), "Parcel()");
}

// Each hostile shape: the bytes, how many fds come with them, and where the valid
// prefix must end.
struct Hostile {
    // Label used by SCOPED_TRACE to name the failing case.
    const char* what;
    RawBytes bytes;
    // Number of fds opened and passed to setData along with the bytes.
    size_t fds;
    // Expected length in bytes of the prefix that validates.
    size_t validSize;
};

// Every word is 4 bytes, so each valid prefix is a sum of whole items. For example, "truncated
// tag" is Int32 5 (8 bytes) followed by 2 stray bytes, giving 8. "second Object without an fd" is
// Object (4) plus Int32 1 (8), giving 12 before the fd list runs out. In "leftover fds" and "fds
// and no Object" every byte is valid (8 of 8), and only the surplus fds cause STATUS_BAD_VALUE.
std::vector<Hostile> hostileInputs() {
    std::vector<Hostile> cases;
    auto add = [&](const char* what, RawBytes bytes, size_t fds, size_t valid) {
        cases.push_back({what, std::move(bytes), fds, valid});
    };
    add("truncated tag", RawBytes().words({kTagInt32, 5}).byte(1).byte(0), 0, 8);
    add("Int32 without its value", RawBytes().words({kTagNull, kTagInt32}), 0, 4);
    add("Int32 with half a value", RawBytes().word(kTagInt32).byte(1).byte(2), 0, 0);
    add("string without its count", RawBytes().word(kTagString16), 0, 0);
    add("string count past the end", RawBytes().words({kTagString16, 3}).units({'a', 'b'}), 0, 0);
    add("string count far past the end", RawBytes().words({kTagNull, kTagString16, 0x7FFFFFFF}), 0,
        4);
    add("string count at the 32-bit maximum",
        RawBytes().words({kTagToken, 0xFFFFFFFF}).units({'a', 0}), 0, 0);
    add("token count one past its units",
        RawBytes().words({kTagInt32, 1, kTagToken, 7}).units({'a', 'b', 0, 0}).word(kTagNull), 0,
        8);
    add("non-zero padding", RawBytes().words({kTagString16, 1}).units({'a', 1}), 0, 0);
    add("non-zero padding high byte",
        RawBytes().words({kTagNull}).words({kTagToken, 3}).units({'a', 'b', 'c', 0x100}), 0, 4);
    add("unknown tag 0", RawBytes().words({kTagInt32, 1, 0}), 0, 8);
    add("unknown tag 6", RawBytes().words({6, 1}), 0, 0);
    add("unknown tag 0xFFFFFFFF", RawBytes().words({kTagNull, 0xFFFFFFFF}), 0, 4);
    add("odd size", RawBytes().words({kTagNull}).byte(0), 0, 4);
    add("Object without an fd", RawBytes().words({kTagNull, kTagObject, kTagInt32, 1}), 0, 4);
    add("second Object without an fd",
        RawBytes().words({kTagObject, kTagInt32, 1, kTagObject, kTagNull}), 1, 12);
    add("leftover fds", RawBytes().words({kTagObject, kTagNull}), 3, 8);
    add("fds and no Object", RawBytes().words({kTagInt32, 4}), 2, 8);
    // Bool 1 is a valid 8-byte item, and the second Bool, with value 2, is where validation stops.
    add("Bool of 2", RawBytes().words({kTagBool, 1, kTagBool, 2}), 0, 8);
    add("Int64 with one word", RawBytes().words({kTagNull, kTagInt64, 1}), 0, 4);
    add("bytes count past the end", RawBytes().words({kTagBytes, 5, 0}), 0, 0);
    add("bytes with non-zero padding",
        RawBytes().words({kTagBytes, 1}).byte(1).byte(0).byte(2).byte(0), 0, 0);
    add("bytes count at the 32-bit maximum", RawBytes().words({kTagBytes, 0xFFFFFFFF, 0}), 0, 0);
    add("FileDescriptor without an fd", RawBytes().words({kTagFd, kTagFd}), 1, 4);
    add("shared bytes on a plain file", RawBytes().words({kTagNull, kTagSharedBytes, 0}), 1, 4);
    add("list of fewer items than it says",
        RawBytes().words({kTagInt32, 1, kTagList, kTagInt32, 2, 8, kTagInt32, 5}), 0, 8);
    add("list of more items than it says",
        RawBytes().words({kTagList, kTagInt32, 1, 16, kTagInt32, 5, kTagInt32, 6}), 0, 0);
    add("list item of another type", RawBytes().words({kTagList, kTagInt32, 1, 8, kTagBool, 1}), 0,
        0);
    add("list of the null type", RawBytes().words({kTagList, kTagNull, 1, 4, kTagNull}), 0, 0);
    add("list of shared bytes by tag", RawBytes().words({kTagList, kTagSharedBytes, 0, 0}), 0, 0);
    add("list byte count past the end", RawBytes().words({kTagList, kTagInt32, 0, 4}), 0, 0);
    add("record byte count not whole words", RawBytes().words({kTagRecord, 2, kTagNull, kTagNull}),
        0, 0);
    add("record whose last field runs past it",
        RawBytes().words({kTagNull, kTagRecord, 4, kTagInt32, 7}), 0, 4);
    // Two fds come in: the first Object keeps fd 0, and fd 1 belongs to the bad record, so it must
    // end up closed.
    add("fds of a bad record are closed",
        RawBytes().words({kTagObject, kTagRecord, 8, kTagFd, kTagBool}), 2, 4);
    add("open group as a writer leaves it",
        RawBytes().words({kTagRecord, 0xFFFFFFFF, kTagInt32, 1}), 0, 0);
    return cases;
}

TEST(ParcelReceive, HostileBytesKeepTheValidPrefixAndCloseWhatIsLeft) {
    for (Hostile& input : hostileInputs()) {
        SCOPED_TRACE(input.what);
        std::vector<int> raw;
        Parcel parcel;
        EXPECT_EQ(parcel.setData(input.bytes.data(), input.bytes.size(), someFds(input.fds, &raw)),
                  STATUS_BAD_VALUE);
        // A failed setData still keeps every byte. Only validSize marks how far they can be
        // trusted.
        EXPECT_EQ(parcel.dataSize(), input.bytes.size());
        EXPECT_EQ(parcel.validSize(), input.validSize);
        // Exactly the fds of the valid Object items stay open, in the parcel.
        size_t kept = parcel.objectFds().size();
        for (size_t i = 0; i < raw.size(); ++i) {
            EXPECT_EQ(isOpen(raw[i]), i < kept) << "fd " << i;
        }
        // Reading item by item stops at the valid prefix, never past it.
        Parcel copy;
        // peekItem reports None at the end of the valid prefix, so copying item by item stops
        // exactly at validSize.
        while (parcel.peekItem() != ParcelItem::None)
            ASSERT_EQ(copyParcelItem(parcel, &copy), STATUS_OK);
        const size_t objects = copy.objectFds().size();
        EXPECT_EQ(parcel.readPosition(), input.validSize);
        EXPECT_EQ(objects, kept) << "only the fds of valid items are kept";
        int32_t value;
        // Past the valid prefix a read reports the end of the data, not bad bytes.
        EXPECT_EQ(parcel.readInt32(&value), STATUS_NOT_ENOUGH_DATA);
        const std::string text = printed(parcel);
        // For example, "truncated tag" has 10 bytes with 8 valid, so the text ends "<malformed: 2
        // bytes at offset 8>)". Cases whose bytes are all valid must print no malformed tail.
        if (input.validSize < input.bytes.size()) {
            const std::string tail =
                "<malformed: " + std::to_string(input.bytes.size() - input.validSize) +
                " bytes at offset " + std::to_string(input.validSize) + ">)";
            EXPECT_TRUE(text.ends_with(tail)) << text;
        } else {
            EXPECT_EQ(text.find("malformed"), std::string::npos) << text;
        }
    }
}

// A default UniqueFd in the list does not satisfy an Object item, so validation stops at offset 0.
TEST(ParcelReceive, InvalidFdInTheListCountsAsNoFd) {
    std::vector<UniqueFd> fds;
    fds.emplace_back();
    RawBytes bytes;
    bytes.words({kTagObject});
    Parcel parcel;
    EXPECT_EQ(parcel.setData(bytes.data(), bytes.size(), std::move(fds)), STATUS_BAD_VALUE);
    EXPECT_EQ(parcel.validSize(), 0u);
    EXPECT_EQ(printed(parcel), "Parcel(<malformed: 4 bytes at offset 0>)");
}

// Oversize input gets STATUS_TOO_LARGE rather than STATUS_BAD_VALUE. The earlier Int32 is
// discarded and both fds are closed.
TEST(ParcelReceive, TooManyBytesAreRefusedAndTheirFdsClosed) {
    std::vector<uint8_t> bytes(kParcelMaxBytes + 4, 0);
    std::vector<int> raw;
    Parcel parcel;
    ASSERT_EQ(parcel.writeInt32(1), STATUS_OK);
    EXPECT_EQ(parcel.setData(bytes.data(), bytes.size(), someFds(2, &raw)), STATUS_TOO_LARGE);
    EXPECT_EQ(parcel.dataSize(), 0u);
    for (int fd : raw)
        EXPECT_FALSE(isOpen(fd));
}

// Each 4-byte word has the Null tag in its first byte and zeros after it. kParcelMaxBytes of these
// must pass validation right at the limit.
TEST(ParcelReceive, LargestParcelOfNullItemsValidates) {
    std::vector<uint8_t> bytes(kParcelMaxBytes);
    for (size_t i = 0; i < bytes.size(); i += 4)
        bytes[i] = kTagNull;
    Parcel parcel;
    ASSERT_EQ(parcel.setData(bytes.data(), bytes.size()), STATUS_OK);
    EXPECT_EQ(parcel.validSize(), kParcelMaxBytes);
}

TEST(ParcelReceive, ReusingAParcelForHostileBytesClosesItsOldFds) {
    Parcel parcel;
    UniqueFd fd = devNull();
    const int raw = fd.get();
    ASSERT_EQ(parcel.writeObjectFd(std::move(fd)), STATUS_OK);
    const uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
    // The failing setData still closes the fd the parcel held before.
    EXPECT_EQ(parcel.setData(garbage, sizeof(garbage)), STATUS_BAD_VALUE);
    EXPECT_FALSE(isOpen(raw));
    EXPECT_EQ(printed(parcel), "Parcel(<malformed: 3 bytes at offset 0>)");
}

TEST(ParcelReceive, LargeBuffersHandedOnBetweenParcelsCarryNoOldBytes) {
    // Large buffers are kept and handed to later parcels (on the same thread or,
    // once freed there, another): each parcel must see only its own items.
    auto bigString = [](size_t units, char16_t unit) {
        std::u16string text(units, unit);
        return String16(text.data(), text.size());
    };
    // Each check sends a count followed by a big string, then makes sure the received parcel holds
    // exactly those two items.
    auto check = [&](size_t units, char16_t unit) {
        Parcel sent;
        ASSERT_EQ(STATUS_OK, sent.writeInt32(static_cast<int32_t>(units)));
        ASSERT_EQ(STATUS_OK, sent.writeString16(bigString(units, unit)));
        Parcel received;
        ASSERT_EQ(STATUS_OK, received.setData(sent.data(), sent.dataSize()));
        int32_t count = 0;
        ASSERT_EQ(STATUS_OK, received.readInt32(&count));
        String16 text;
        ASSERT_EQ(STATUS_OK, received.readString16(&text));
        ASSERT_EQ(units, static_cast<size_t>(count));
        ASSERT_EQ(bigString(units, unit), text);
        EXPECT_EQ(ParcelItem::None, received.peekItem());
    };
    // Shrinking and growing, so a big kept buffer serves a smaller parcel and then a
    // parcel must grow past what it was given.
    const size_t sizes[] = {512 * 1024, 40 * 1024, 300 * 1024, 1000 * 1024 / 2 * 2, 20 * 1024};
    // Five sizes over three rounds make 15 checks, each with its own unit (u'a' + i + round, so
    // 'a' up to 'g'). Leftover bytes from an earlier parcel would show up as wrong units.
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i)
            check(sizes[i], static_cast<char16_t>(u'a' + i + static_cast<size_t>(round)));
    }
    // A parcel made here and freed on another thread, and the other way round.
    Parcel mine;
    ASSERT_EQ(STATUS_OK, mine.writeString16(bigString(100 * 1024, u'm')));
    Parcel theirs;
    // On the other thread, mine is moved into gone and freed there, and theirs is filled there.
    // Back on the main thread, theirs is read and then freed.
    std::thread other([&] {
        Parcel gone = std::move(mine);
        ASSERT_EQ(STATUS_OK, theirs.writeString16(bigString(200 * 1024, u't')));
        check(150 * 1024, u'o');
    });
    other.join();
    check(90 * 1024, u'h');
    EXPECT_EQ(bigString(200 * 1024, u't'), theirs.readString16());
}

// A socketpair end passed as an Object fd arrives as a working socket: a byte sent on it is
// received on the kept end.
TEST(ParcelReceive, SocketEndsTravelAsObjects) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd keep(pair[0]);
    std::vector<UniqueFd> fds;
    fds.emplace_back(pair[1]);
    RawBytes bytes;
    bytes.words({kTagObject});
    Parcel parcel;
    ASSERT_EQ(parcel.setData(bytes.data(), bytes.size(), std::move(fds)), STATUS_OK);
    UniqueFd end;
    ASSERT_EQ(parcel.takeObjectFd(&end), STATUS_OK);
    // MSG_NOSIGNAL stops send from raising SIGPIPE if the peer has been closed.
    ASSERT_EQ(::send(end.get(), "k", 1, MSG_NOSIGNAL), 1);
    char byte = 0;
    ASSERT_EQ(::recv(keep.get(), &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'k');
}

}  // namespace
}  // namespace platform
