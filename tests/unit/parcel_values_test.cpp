// The later parcel items: each type read back as written and after a trip through
// received bytes with its fds; records that grow; lists held to their type; fds
// owned until taken; shared byte arrays checked before they are mapped; and every
// named bound at its limit and one past.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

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
using orvex::test::kTagList;
using orvex::test::kTagRecord;
using orvex::test::kTagSharedBytes;
using orvex::test::RawBytes;
using testing::printed;

// What a receiver gets: the bytes and a duplicate of every fd.
Parcel received(const Parcel& sent, status_t* status = nullptr) {
    // The sent parcel keeps its own fds, so every fd is duplicated with close-on-exec; the
    // received parcel then owns independent copies, and closing one side leaves the other open.
    std::vector<UniqueFd> fds;
    for (const UniqueFd& fd : sent.objectFds())
        fds.emplace_back(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    Parcel parcel;
    const status_t result = parcel.setData(sent.data(), sent.dataSize(), std::move(fds));
    // A caller that passes `status` gets a failing setData result back; without it, anything but
    // STATUS_OK fails the test here.
    if (status != nullptr)
        *status = result;
    else
        EXPECT_EQ(result, STATUS_OK);
    return parcel;
}

// A memory file of `size` bytes (sparse: nothing is written) with `seals`.
UniqueFd memoryFile(size_t size, int seals) {
    // Sealing must be allowed at creation, or the F_ADD_SEALS below fails.
    UniqueFd file(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_EQ(::ftruncate(file.get(), static_cast<off_t>(size)), 0);
    // The seals go on after ftruncate: once F_SEAL_SHRINK or F_SEAL_GROW is set, resizing to
    // `size` would fail.
    EXPECT_EQ(::fcntl(file.get(), F_ADD_SEALS, seals), 0);
    return file;
}
// F_SEAL_SEAL stops any further seal from being added, so these four are final.
constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

TEST(ParcelValues, EveryTypeComesBackAfterTheTrip) {
    // One byte past the shared threshold, so writeByteArray puts this array in a memory file
    // rather than inline; the `i * 7` pattern makes a misplaced byte visible to memcmp.
    std::vector<uint8_t> large(kParcelSharedThresholdBytes + 1);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 7);
    // Below the threshold, so this array stays inline and prints as hex.
    const uint8_t small[] = {0, 1, 0xFE};
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd readEnd(pipeFds[0]);

    Parcel sent;
    ASSERT_EQ(sent.writeInt64(INT64_MIN), STATUS_OK);
    ASSERT_EQ(sent.writeBool(true), STATUS_OK);
    ASSERT_EQ(sent.writeDouble(-0.1), STATUS_OK);
    ASSERT_EQ(sent.writeByteArray(small, sizeof(small)), STATUS_OK);
    ASSERT_EQ(sent.writeByteArray(large.data(), large.size()), STATUS_OK);
    ASSERT_EQ(sent.beginRecord(), STATUS_OK);
    ASSERT_EQ(sent.beginList(ParcelItem::FileDescriptor), STATUS_OK);
    // The write end goes into the parcel; the read end stays here to prove the received fd reaches
    // the same pipe.
    ASSERT_EQ(sent.writeFileDescriptor(UniqueFd(pipeFds[1])), STATUS_OK);
    ASSERT_EQ(sent.endList(), STATUS_OK);
    ASSERT_EQ(sent.endRecord(), STATUS_OK);
    // NaN is written last and checked with isnan, since NaN never compares equal to itself.
    ASSERT_EQ(sent.writeDouble(NAN), STATUS_OK);
    // Both the shared array's memory file and the pipe end count in objectFds.
    EXPECT_EQ(sent.objectFds().size(), 2u) << "the shared array and the fd, in one table";

    Parcel parcel = received(sent);
    // The printed form of the received parcel matches the sent one, so the duplicated fds and the
    // shared array print the same way on both sides.
    EXPECT_EQ(printed(parcel), printed(sent));
    EXPECT_EQ(printed(parcel),
              "Parcel(i64 -9223372036854775808, bool true, f64 -0.1, bytes[3] 0001fe, "
              "shared bytes[" +
                  std::to_string(large.size()) + "], record(list fd[1](fd)), f64 nan)");
    int64_t wide = 0;
    bool flag = false;
    double real = 0;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(parcel.readInt64(&wide), STATUS_OK);
    EXPECT_EQ(wide, INT64_MIN);
    ASSERT_EQ(parcel.readBool(&flag), STATUS_OK);
    EXPECT_TRUE(flag);
    ASSERT_EQ(parcel.readDouble(&real), STATUS_OK);
    EXPECT_EQ(real, -0.1);
    ASSERT_EQ(parcel.readByteArray(&bytes), STATUS_OK);
    EXPECT_EQ(bytes, std::vector<uint8_t>(small, small + 3));
    // A shared array reports ByteArray too, so a reader need not know which form was written.
    EXPECT_EQ(parcel.peekItem(), ParcelItem::ByteArray) << "both forms read alike";
    ByteArray mapped;
    ASSERT_EQ(parcel.readByteArray(&mapped), STATUS_OK);
    // The large array is read from the memory file rather than copied out of the data.
    EXPECT_TRUE(mapped.isShared());
    ASSERT_EQ(mapped.size(), large.size());
    EXPECT_EQ(std::memcmp(mapped.data(), large.data(), large.size()), 0);
    ParcelGroup record, list;
    ParcelItem type;
    size_t count = 0;
    ASSERT_EQ(parcel.enterRecord(&record), STATUS_OK);
    ASSERT_EQ(parcel.enterList(&type, &count, &list), STATUS_OK);
    EXPECT_EQ(type, ParcelItem::FileDescriptor);
    EXPECT_EQ(count, 1u);
    UniqueFd writeEnd;
    // Taking the fd moves ownership out of the parcel; the byte written below shows it is the
    // duplicate of the pipe's write end.
    ASSERT_EQ(parcel.takeFileDescriptor(&writeEnd), STATUS_OK);
    ASSERT_EQ(::write(writeEnd.get(), "z", 1), 1);
    char got = 0;
    ASSERT_EQ(::read(readEnd.get(), &got, 1), 1);
    EXPECT_EQ(got, 'z');
    // Groups are left innermost first: the list, then the record that holds it.
    parcel.leaveGroup(list);
    parcel.leaveGroup(record);
    ASSERT_EQ(parcel.readDouble(&real), STATUS_OK);
    EXPECT_TRUE(std::isnan(real));
    // None marks that every item has been read.
    EXPECT_EQ(parcel.peekItem(), ParcelItem::None);
}

TEST(ParcelValues, RecordsGrowWithoutBreakingOlderOrNewerReaders) {
    // Builds a record of one int32, or of one int32 and a string when `newer`, followed by a bool
    // outside the record.
    auto record = [](bool newer) {
        Parcel parcel;
        EXPECT_EQ(parcel.beginRecord(), STATUS_OK);
        EXPECT_EQ(parcel.writeInt32(1), STATUS_OK);
        if (newer) {
            EXPECT_EQ(parcel.writeString16(String16("added later")), STATUS_OK);
        }
        EXPECT_EQ(parcel.endRecord(), STATUS_OK);
        EXPECT_EQ(parcel.writeBool(true), STATUS_OK);
        return parcel;
    };
    // An older reader skips the field it does not know.
    Parcel fromNewer = received(record(true));
    ParcelGroup group;
    int32_t first = 0;
    bool after = false;
    ASSERT_EQ(fromNewer.enterRecord(&group), STATUS_OK);
    ASSERT_EQ(fromNewer.readInt32(&first), STATUS_OK);
    // Leaving the record skips the string the reader never read, so the next read lands on the
    // bool.
    fromNewer.leaveGroup(group);
    ASSERT_EQ(fromNewer.readBool(&after), STATUS_OK);
    EXPECT_TRUE(after);
    // A newer reader finds the record's end where its new field would be, and never
    // reads the item after the record in its place.
    Parcel fromOlder = received(record(false));
    String16 added;
    ASSERT_EQ(fromOlder.enterRecord(&group), STATUS_OK);
    ASSERT_EQ(fromOlder.readInt32(&first), STATUS_OK);
    // Inside the shorter record, nothing is left to peek.
    EXPECT_EQ(fromOlder.peekItem(), ParcelItem::None);
    EXPECT_EQ(fromOlder.readString16(&added), STATUS_NOT_ENOUGH_DATA);
    // Even a read of the bool's own type fails: the record's end stops it from reaching the bool
    // that follows the record.
    EXPECT_EQ(fromOlder.readBool(&after), STATUS_NOT_ENOUGH_DATA);
    fromOlder.leaveGroup(group);
    // The bool is readable only after the record is left.
    ASSERT_EQ(fromOlder.readBool(&after), STATUS_OK);
}

TEST(ParcelValues, ListsAndGroupsAreWrittenInShape) {
    Parcel parcel;
    ASSERT_EQ(parcel.beginList(ParcelItem::Int32), STATUS_OK);
    ASSERT_EQ(parcel.writeInt32(1), STATUS_OK);
    const size_t before = parcel.dataSize();
    // A list typed Int32 refuses any other item, and the refused write adds no bytes.
    EXPECT_EQ(parcel.writeString16(String16("x")), STATUS_BAD_TYPE);
    EXPECT_EQ(parcel.dataSize(), before);
    // Groups must close in reverse order of opening, so a record cannot close over an open list.
    EXPECT_EQ(parcel.endRecord(), STATUS_BAD_VALUE) << "the list is the innermost group";
    ASSERT_EQ(parcel.endList(), STATUS_OK);
    // No list is open any more.
    EXPECT_EQ(parcel.endList(), STATUS_BAD_VALUE);
    EXPECT_EQ(parcel.beginList(ParcelItem::None), STATUS_BAD_VALUE);
    // Neither None nor SharedByteArray may be a list's element type.
    EXPECT_EQ(parcel.beginList(ParcelItem::SharedByteArray), STATUS_BAD_VALUE);
    ASSERT_EQ(parcel.beginList(ParcelItem::Object), STATUS_OK);
    ASSERT_EQ(parcel.writeObjectFd(UniqueFd()), STATUS_OK) << "a list of objects may hold null";
    ASSERT_EQ(parcel.endList(), STATUS_OK);
    EXPECT_EQ(printed(parcel), "Parcel(list i32[1](i32 1), list object[1](null))");
}

TEST(ParcelValues, FdsAreOwnedUntilTakenAndNeverTakenForObjects) {
    Parcel sent;
    ASSERT_EQ(sent.writeFileDescriptor(devNull()), STATUS_OK);
    ASSERT_EQ(sent.writeFileDescriptor(devNull()), STATUS_OK);
    EXPECT_EQ(sent.writeFileDescriptor(UniqueFd()), STATUS_BAD_VALUE);
    int untaken = -1;
    {
        Parcel parcel = received(sent);
        // The second fd is noted here and never taken, so its closing can be watched after the
        // parcel goes.
        untaken = parcel.objectFds()[1].get();
        UniqueFd fd;
        sp<IObject> object;
        EXPECT_EQ(parcel.takeObjectFd(&fd), STATUS_BAD_TYPE);
        // Asking for the wrong item type consumes nothing: the takeFileDescriptor after these
        // still succeeds at the same position.
        EXPECT_EQ(parcel.takeStrongObject(&object), STATUS_BAD_TYPE);
        ASSERT_EQ(parcel.takeFileDescriptor(&fd), STATUS_OK);
        parcel.setReadPosition(0);
        // After a rewind the item is still there, but its fd slot is empty, so taking it a second
        // time fails with STATUS_BAD_VALUE.
        EXPECT_EQ(parcel.takeFileDescriptor(&fd), STATUS_BAD_VALUE) << "taken already";
        // The fd that was taken stays open, since `fd` now owns it.
        EXPECT_TRUE(isOpen(fd.get()));
        EXPECT_TRUE(isOpen(untaken));
    }
    EXPECT_FALSE(isOpen(untaken)) << "nobody took it: closed with the parcel";
}

TEST(ParcelValues, SharedArraysCannotBeChangedAfterWriting) {
    const uint8_t bytes[] = {1, 2, 3, 4};
    Parcel sent;
    ASSERT_EQ(sent.writeSharedByteArray(bytes, sizeof(bytes)), STATUS_OK);
    const int file = sent.objectFds()[0].get();
    // Each route to changing the written file must fail: a write through the fd, shrinking it, and
    // a new writable shared mapping.
    EXPECT_EQ(::pwrite(file, "x", 1, 0), -1);
    EXPECT_EQ(::ftruncate(file, 2), -1);
    EXPECT_EQ(::mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0), MAP_FAILED);
    std::vector<uint8_t> read;
    Parcel parcel = received(sent);
    ASSERT_EQ(parcel.readByteArray(&read), STATUS_OK);
    EXPECT_EQ(read, std::vector<uint8_t>(bytes, bytes + 4));
}

// A file its writer may still write (sealed against new writes only, with the
// writer's mapping kept) is accepted, but read as a copy that stays as it was.
TEST(ParcelValues, ArraysTheWriterCouldStillChangeAreReadAsACopy) {
    UniqueFd file(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(::ftruncate(file.get(), 4), 0);
    // The writable mapping is made before sealing; F_SEAL_FUTURE_WRITE blocks new writes but
    // leaves this mapping able to write.
    void* writable = ::mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    ASSERT_NE(writable, MAP_FAILED);
    std::memcpy(writable, "abcd", 4);
    ASSERT_EQ(::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE),
              0);
    RawBytes bytes;
    // A hand-built header: the shared-bytes tag and a size of 4, matching the file.
    bytes.words({kTagSharedBytes, 4});
    std::vector<UniqueFd> fds;
    fds.push_back(std::move(file));
    Parcel parcel;
    ASSERT_EQ(parcel.setData(bytes.data(), bytes.size(), std::move(fds)), STATUS_OK);
    // Through the received fd no write is possible, though the writer's mapping still can write.
    EXPECT_EQ(::pwrite(parcel.objectFds()[0].get(), "x", 1, 0), -1) << "nobody else writes it";
    ByteArray read;
    ASSERT_EQ(parcel.readByteArray(&read), STATUS_OK);
    ASSERT_EQ(std::memcmp(read.data(), "abcd", 4), 0);
    // The writer changes the bytes after the read; the read result keeps the old bytes, so it must
    // be a copy.
    std::memcpy(writable, "wxyz", 4);
    EXPECT_EQ(std::memcmp(read.data(), "abcd", 4), 0);
    ::munmap(writable, 4);
}

TEST(ParcelValues, SharedArraysAreRefusedUnlessSealedAndOfTheirSize) {
    struct Case {
        const char* what;
        UniqueFd file;
        uint32_t size;
    };
    // Each case breaks one rule: a missing write, shrink or grow seal, or a file size different
    // from the 8 the header states.
    Case cases[] = {
        {"not sealed", memoryFile(8, 0), 8},
        {"writable", memoryFile(8, F_SEAL_SHRINK | F_SEAL_GROW), 8},
        {"may grow", memoryFile(8, F_SEAL_SHRINK | F_SEAL_WRITE), 8},
        {"larger than it says", memoryFile(12, kAllSeals), 8},
        {"smaller than it says", memoryFile(4, kAllSeals), 8},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawBytes bytes;
        bytes.words({kTagSharedBytes, c.size});
        std::vector<UniqueFd> fds;
        fds.push_back(std::move(c.file));
        Parcel parcel;
        // One bad array refuses the whole parcel: no data counts as valid and every fd passed in
        // is released.
        EXPECT_EQ(parcel.setData(bytes.data(), bytes.size(), std::move(fds)), STATUS_BAD_VALUE);
        EXPECT_EQ(parcel.validSize(), 0u);
        EXPECT_TRUE(parcel.objectFds().empty());
    }
}

// Sends `count` shared arrays of `size` bytes each (sparse files, nothing written).
status_t receiveSharedArrays(size_t count, size_t size) {
    // Each array is one header of tag and size plus one fully sealed memory file of that size, so
    // only the size bounds can refuse them.
    RawBytes bytes;
    std::vector<UniqueFd> fds;
    for (size_t i = 0; i < count; ++i) {
        bytes.words({kTagSharedBytes, static_cast<uint32_t>(size)});
        fds.push_back(memoryFile(size, kAllSeals));
    }
    Parcel parcel;
    return parcel.setData(bytes.data(), bytes.size(), std::move(fds));
}

TEST(ParcelValues, ByteArrayAndMappedBytesBounds) {
    EXPECT_EQ(receiveSharedArrays(1, kParcelMaxByteArrayBytes), STATUS_OK);
    EXPECT_EQ(receiveSharedArrays(1, kParcelMaxByteArrayBytes + 1), STATUS_BAD_VALUE);
    static_assert(kParcelMaxMappedBytes == 2 * kParcelMaxByteArrayBytes);
    EXPECT_EQ(receiveSharedArrays(2, kParcelMaxByteArrayBytes), STATUS_OK);
    // Each of the three is under the per-array bound, yet together they pass the total:
    // floor(max/3)*3 is at least max - 2, so adding 3 gives at least max + 1.
    EXPECT_EQ(receiveSharedArrays(3, kParcelMaxMappedBytes / 3 + 1), STATUS_BAD_VALUE);
    std::vector<uint8_t> big(kParcelMaxByteArrayBytes + 1);
    Parcel parcel;
    EXPECT_EQ(parcel.writeByteArray(big.data(), big.size()), STATUS_TOO_LARGE);
    EXPECT_EQ(parcel.writeByteArray(big.data(), big.size() - 1), STATUS_OK);
}

TEST(ParcelValues, ListCountBound) {
    Parcel parcel;
    ASSERT_EQ(parcel.beginList(ParcelItem::Bool), STATUS_OK);
    // Exactly kParcelMaxListItems items are accepted; the next write is refused.
    for (size_t i = 0; i < kParcelMaxListItems; ++i)
        ASSERT_EQ(parcel.writeBool(i % 2 == 0), STATUS_OK);
    EXPECT_EQ(parcel.writeBool(true), STATUS_TOO_LARGE);
    ASSERT_EQ(parcel.endList(), STATUS_OK);
    // A list at the bound passes validation on receipt, since received expects STATUS_OK.
    Parcel back = received(parcel);
    // One item more than the bound, by hand: refused.
    const uint32_t over = kParcelMaxListItems + 1;
    RawBytes bytes;
    // List header: the list tag, the element tag, the item count and a length counting two
    // four-byte words for each bool item, as the loop below writes them.
    bytes.words({kTagList, kTagBool, over, over * 8});
    for (uint32_t i = 0; i < over; ++i)
        bytes.words({kTagBool, 1});
    Parcel refused;
    EXPECT_EQ(refused.setData(bytes.data(), bytes.size()), STATUS_BAD_VALUE);
    // The refused parcel keeps no valid bytes.
    EXPECT_EQ(refused.validSize(), 0u);
}

TEST(ParcelValues, NestingBound) {
    Parcel parcel;
    for (size_t depth = 0; depth < kParcelMaxDepth; ++depth)
        ASSERT_EQ(parcel.beginRecord(), STATUS_OK);
    // Opening one record more than kParcelMaxDepth is refused on the write side.
    EXPECT_EQ(parcel.beginRecord(), STATUS_TOO_LARGE);
    for (size_t depth = 0; depth < kParcelMaxDepth; ++depth)
        ASSERT_EQ(parcel.endRecord(), STATUS_OK);
    Parcel back = received(parcel);
    // Records nested one deeper than the bound, by hand: refused.
    RawBytes deeper;
    for (size_t depth = 0; depth <= kParcelMaxDepth; ++depth)
        deeper.words({kTagRecord, static_cast<uint32_t>(8 * (kParcelMaxDepth - depth))});
    Parcel over;
    EXPECT_EQ(over.setData(deeper.data(), deeper.size()), STATUS_BAD_VALUE);
    EXPECT_EQ(over.validSize(), 0u);
}

}  // namespace
}  // namespace platform
