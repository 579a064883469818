// Calls through a real host in another process: every item type both ways, large
// payloads, the platform's own codes, and references passed in replies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "remote_object.h"
#include "test_service.h"
#include "test_support.h"

namespace runtime_test {
namespace {

using namespace platform;
using namespace orvex::test;

// Returns a parcel that already holds an interface token, so the service accepts the call.
// EXPECT_EQ is used rather than ASSERT_EQ because gtest's ASSERT macros only work in functions
// returning void.
Parcel tokenParcel(const char* interfaceName = kTestInterface) {
    Parcel data;
    EXPECT_EQ(data.writeInterfaceToken(String16(interfaceName)), STATUS_OK);
    return data;
}

// Asks the service how many calls its handler has run. If the reply cannot be read, it returns -1.
// The tests below read the reported count as including the counting call itself, so two counts in
// a row differ by one.
int32_t callCount(IObject& object) {
    Parcel data = tokenParcel();
    Parcel reply;
    int32_t count = -1;
    EXPECT_EQ(object.invoke(kCallCount, data, &reply), STATUS_OK);
    EXPECT_EQ(reply.readInt32(&count), STATUS_OK);
    return count;
}

// Each test gets its own service in a child process, listening at a path inside a fresh temporary
// directory, and one connected reference to it.
class HostedService : public ::testing::Test {
  protected:
    void SetUp() override {
        mPath = mDir.path("service");
        // The path is copied into a local so the lambda captures a string by value rather than
        // this fixture.
        const std::string path = mPath;
        mChild = std::make_unique<Child>([path] { return serveTestService(path); });
        mObject = connectObject(mPath);
        // An ASSERT failing in SetUp stops the test before its body runs.
        ASSERT_NE(mObject, nullptr);
    }

    TempDir mDir;
    std::string mPath;
    std::unique_ptr<Child> mChild;
    // Members are destroyed in reverse order, so the reference goes first, then the child, then
    // the directory.
    sp<IObject> mObject;
};

TEST_F(HostedService, EchoesEveryItemTypeInOrder) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    // Only the read end is owned here. The write end is moved into the parcel below and checked
    // when it comes back.
    UniqueFd pipeRead(pipeFds[0]);

    Parcel data = tokenParcel();
    ASSERT_EQ(data.writeInt32(-7), STATUS_OK);
    ASSERT_EQ(data.writeString16(String16("h\xc3\xa9 \"q\"")), STATUS_OK);
    ASSERT_EQ(data.writeString16(String16()), STATUS_OK);
    // A null object is written as its own item kind, which the reply shows as NullObject before it
    // is taken.
    ASSERT_EQ(data.writeStrongObject(nullptr), STATUS_OK);
    ASSERT_EQ(data.writeObjectFd(UniqueFd(pipeFds[1])), STATUS_OK);
    ASSERT_EQ(data.writeInterfaceToken(String16("a.B")), STATUS_OK);
    ASSERT_EQ(data.writeInt32(2147483647), STATUS_OK);

    Parcel reply;
    ASSERT_EQ(mObject->invoke(kEcho, data, &reply), STATUS_OK);
    int32_t number = 0;
    String16 text;
    ASSERT_EQ(reply.readInt32(&number), STATUS_OK);
    EXPECT_EQ(number, -7);
    ASSERT_EQ(reply.readString16(&text), STATUS_OK);
    EXPECT_EQ(text, String16("h\xc3\xa9 \"q\""));
    ASSERT_EQ(reply.readString16(&text), STATUS_OK);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(reply.peekItem(), ParcelItem::NullObject);
    sp<IObject> none;
    ASSERT_EQ(reply.takeStrongObject(&none), STATUS_OK);
    EXPECT_EQ(none, nullptr);
    UniqueFd returned;
    ASSERT_EQ(reply.takeObjectFd(&returned), STATUS_OK);
    ASSERT_TRUE(returned);
    ASSERT_EQ(reply.readInterfaceToken(&text), STATUS_OK);
    EXPECT_EQ(text, String16("a.B"));
    ASSERT_EQ(reply.readInt32(&number), STATUS_OK);
    EXPECT_EQ(number, 2147483647);
    // None after the last read means the echo added nothing beyond the seven items sent.
    EXPECT_EQ(reply.peekItem(), ParcelItem::None);

    // The fd that came back is the pipe's write end: what goes in comes out here.
    ASSERT_EQ(::write(returned.get(), "z", 1), 1);
    char byte = 0;
    ASSERT_EQ(::read(pipeRead.get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'z');
}

TEST_F(HostedService, CarriesOneMebibyteEachWay) {
    // 512 * 1024 char16_t units, two bytes each, make 1 MiB. The loop then cycles the letters a to
    // z so a shifted or truncated copy would not compare equal.
    std::u16string units(512 * 1024, u'a');  // 1 MiB of UTF-16
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(u'a' + i % 26);
    const String16 big(units.data(), units.size());
    Parcel data = tokenParcel();
    ASSERT_EQ(data.writeString16(big), STATUS_OK);
    Parcel reply;
    ASSERT_EQ(mObject->invoke(kEcho, data, &reply), STATUS_OK);
    String16 back;
    ASSERT_EQ(reply.readString16(&back), STATUS_OK);
    EXPECT_EQ(back.size(), big.size());
    EXPECT_TRUE(back == big);

    // A reply of that size made by the service, not copied from the call.
    Parcel ask = tokenParcel();
    // The service is asked to build a string of this many units itself.
    ASSERT_EQ(ask.writeInt32(512 * 1024), STATUS_OK);
    Parcel large;
    ASSERT_EQ(mObject->invoke(kLargeString, ask, &large), STATUS_OK);
    ASSERT_EQ(large.readString16(&back), STATUS_OK);
    EXPECT_EQ(back.size(), 512u * 1024u);
}

TEST_F(HostedService, EchoesTheLaterTypesWithTheirFds) {
    // 256 KiB cycling through 0..250. It is written as a shared byte array below, and its first
    // five bytes are reused inside the list.
    std::vector<uint8_t> shared(256 * 1024);
    for (size_t i = 0; i < shared.size(); ++i)
        shared[i] = static_cast<uint8_t>(i % 251);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd pipeRead(pipeFds[0]);

    Parcel data = tokenParcel();
    // -(1 << 40) is -1099511627776, well outside the int32 range.
    ASSERT_EQ(data.writeInt64(-(int64_t{1} << 40)), STATUS_OK);
    ASSERT_EQ(data.writeBool(false), STATUS_OK);
    ASSERT_EQ(data.writeDouble(6.02e23), STATUS_OK);
    ASSERT_EQ(data.writeSharedByteArray(shared.data(), shared.size()), STATUS_OK);
    // The record holds the pipe's write end and a list of one five-byte array. Reading it back
    // needs enterRecord and enterList in the same nesting.
    ASSERT_EQ(data.beginRecord(), STATUS_OK);
    ASSERT_EQ(data.writeFileDescriptor(UniqueFd(pipeFds[1])), STATUS_OK);
    ASSERT_EQ(data.beginList(ParcelItem::ByteArray), STATUS_OK);
    ASSERT_EQ(data.writeByteArray(shared.data(), 5), STATUS_OK);
    ASSERT_EQ(data.endList(), STATUS_OK);
    ASSERT_EQ(data.endRecord(), STATUS_OK);
    // The writer keeps the sealed file it sent, and tries to change it afterwards.
    UniqueFd sentFile(::fcntl(data.objectFds()[0].get(), F_DUPFD_CLOEXEC, 0));
    Parcel reply;
    ASSERT_EQ(mObject->invoke(kEcho, data, &reply), STATUS_OK);
    // Both the write and the truncate must fail with -1 even after the call, when the writer still
    // holds the file.
    EXPECT_EQ(::pwrite(sentFile.get(), "changed", 7, 0), -1);
    EXPECT_EQ(::ftruncate(sentFile.get(), 0), -1);

    int64_t wide = 0;
    bool flag = true;
    double real = 0;
    ASSERT_EQ(reply.readInt64(&wide), STATUS_OK);
    EXPECT_EQ(wide, -(int64_t{1} << 40));
    ASSERT_EQ(reply.readBool(&flag), STATUS_OK);
    EXPECT_FALSE(flag);
    ASSERT_EQ(reply.readDouble(&real), STATUS_OK);
    EXPECT_EQ(real, 6.02e23);
    ByteArray back;
    ASSERT_EQ(reply.readByteArray(&back), STATUS_OK);
    ASSERT_EQ(back.size(), shared.size());
    EXPECT_EQ(std::memcmp(back.data(), shared.data(), shared.size()), 0);
    ParcelGroup record;
    ASSERT_EQ(reply.enterRecord(&record), STATUS_OK);
    UniqueFd writeEnd;
    ASSERT_EQ(reply.takeFileDescriptor(&writeEnd), STATUS_OK);
    // The fd went to the other process and back, and is still the pipe.
    ASSERT_EQ(::write(writeEnd.get(), "y", 1), 1);
    char byte = 0;
    ASSERT_EQ(::read(pipeRead.get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    std::vector<uint8_t> inList;
    ParcelGroup list;
    ParcelItem type;
    size_t count = 0;
    // The element type and count are filled in but not checked. Only the single array inside is
    // compared.
    ASSERT_EQ(reply.enterList(&type, &count, &list), STATUS_OK);
    ASSERT_EQ(reply.readByteArray(&inList), STATUS_OK);
    EXPECT_EQ(inList, std::vector<uint8_t>(shared.begin(), shared.begin() + 5));
}

// Large arrays go in the writer's pooled files, filled again only once nobody
// holds them: each call's echo carries that call's bytes, never a later fill.
TEST_F(HostedService, PooledArraysComeBackWithTheirOwnBytes) {
    // A little more than kParcelSharedThresholdBytes, so every array takes the pooled path the
    // comment above describes.
    std::vector<uint8_t> bytes(kParcelSharedThresholdBytes + 4096);
    std::vector<Parcel> replies(3);
    for (size_t call = 0; call < 6; ++call) {
        std::memset(bytes.data(), static_cast<int>(call), bytes.size());
        Parcel data = tokenParcel();
        ASSERT_EQ(data.writeByteArray(bytes.data(), bytes.size()), STATUS_OK);
        // Three replies stay held while later calls are made.
        Parcel& reply = replies[call % replies.size()];
        // Assigning a fresh parcel drops the reply held in this slot from three calls earlier.
        // This is the only place the loop lets go of one.
        reply = Parcel();
        ASSERT_EQ(mObject->invoke(kEcho, data, &reply), STATUS_OK);
        // held <= call skips slots not yet filled during the first two calls.
        for (size_t held = 0; held <= call && held < replies.size(); ++held) {
            std::vector<uint8_t> back;
            ASSERT_EQ(replies[held].readByteArray(&back), STATUS_OK);
            // Rewinding lets the same reply be read again on later rounds.
            replies[held].setReadPosition(0);
            // This is the last call that filled slot held. For example, with call 4: slot 0 gives
            // 4 - 7 % 3 = 3, slot 1 gives 4 - 6 % 3 = 4, and slot 2 gives 4 - 5 % 3 = 2. These
            // match calls 3, 4 and 2.
            const size_t madeBy = call - (call + replies.size() - held) % replies.size();
            EXPECT_EQ(back, std::vector<uint8_t>(bytes.size(), static_cast<uint8_t>(madeBy)));
        }
    }
}

TEST_F(HostedService, AnswersTheInterfaceQueryWithoutAToken) {
    Parcel empty;
    Parcel reply;
    // The parcel carries no token at all, yet the query must still succeed.
    ASSERT_EQ(mObject->invoke(INTERFACE_QUERY_CODE, empty, &reply), STATUS_OK);
    EXPECT_EQ(reply.readString16(), String16(kTestInterface));
}

TEST_F(HostedService, RefusesAWrongOrMissingTokenWithoutRunningTheHandler) {
    // The count call itself runs the handler, so before already includes it.
    const int32_t before = callCount(*mObject);
    Parcel wrong = tokenParcel("orvex.test.IWrong");
    ASSERT_EQ(wrong.writeInt32(1), STATUS_OK);
    Parcel reply;
    // A token naming another interface and a parcel with no token both fail with
    // STATUS_BAD_INTERFACE.
    EXPECT_EQ(mObject->invoke(kEcho, wrong, &reply), STATUS_BAD_INTERFACE);
    Parcel missing;
    ASSERT_EQ(missing.writeInt32(1), STATUS_OK);
    EXPECT_EQ(mObject->invoke(kEcho, missing, &reply), STATUS_BAD_INTERFACE);
    // Only the two counting calls ran the handler.
    EXPECT_EQ(callCount(*mObject), before + 1);
}

TEST_F(HostedService, UnknownAndReservedCodesGiveUnknownCode) {
    Parcel data = tokenParcel();
    Parcel reply;
    // 999 is not one of the service's codes. The next two lines probe inside the reserved range
    // and at its upper bound.
    EXPECT_EQ(mObject->invoke(999, data, &reply), STATUS_UNKNOWN_CODE);
    EXPECT_EQ(mObject->invoke(kFirstReservedCode + 5, data, &reply), STATUS_UNKNOWN_CODE);
    EXPECT_EQ(mObject->invoke(kLastReservedCode, data, &reply), STATUS_UNKNOWN_CODE);
}

TEST_F(HostedService, HandlerFailureGivesItsStatusAndLeavesTheReplyAlone) {
    Parcel data = tokenParcel();
    ASSERT_EQ(data.writeInt32(STATUS_PERMISSION_DENIED), STATUS_OK);
    Parcel reply;
    // The reply is preloaded with 55 to show that a failing handler neither clears it nor appends
    // to it.
    ASSERT_EQ(reply.writeInt32(55), STATUS_OK);
    EXPECT_EQ(mObject->invoke(kFailWith, data, &reply), STATUS_PERMISSION_DENIED);
    int32_t kept = 0;
    ASSERT_EQ(reply.readInt32(&kept), STATUS_OK);
    EXPECT_EQ(kept, 55);
    EXPECT_EQ(reply.peekItem(), ParcelItem::None);
    // A count above zero shows the same connection still answers after the failure.
    EXPECT_GT(callCount(*mObject), 0);  // the connection goes on
}

TEST_F(HostedService, OneWayCallRunsAndSendsNoReply) {
    const int32_t before = callCount(*mObject);
    Parcel data = tokenParcel();
    ASSERT_EQ(data.writeInt32(3), STATUS_OK);
    // A one-way call passes a null reply, and invoke still returns STATUS_OK.
    EXPECT_EQ(mObject->invoke(kEcho, data, nullptr, FLAG_ONEWAY), STATUS_OK);
    // Calls on one connection run in order, so the count sees the one-way call; had a
    // reply been sent for it, it would have been taken for the count's reply.
    EXPECT_EQ(callCount(*mObject), before + 2);
}

TEST_F(HostedService, ObjectInAReplyReachesTheCallerAndWorks) {
    Parcel data = tokenParcel();
    Parcel reply;
    // The reply carries a second object served by the host, reached through its own remote
    // reference.
    ASSERT_EQ(mObject->invoke(kServeOther, data, &reply), STATUS_OK);
    sp<IObject> other;
    ASSERT_EQ(reply.takeStrongObject(&other), STATUS_OK);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->isRemote());
    Parcel empty;
    Parcel name;
    ASSERT_EQ(other->invoke(INTERFACE_QUERY_CODE, empty, &name), STATUS_OK);
    EXPECT_EQ(name.readString16(), String16(kOtherInterface));
    // The token must name the other object's interface, not the test interface.
    Parcel call = tokenParcel(kOtherInterface);
    Parcel answer;
    ASSERT_EQ(other->invoke(1, call, &answer), STATUS_OK);
    int32_t value = 0;
    ASSERT_EQ(answer.readInt32(&value), STATUS_OK);
    EXPECT_EQ(value, 77);
}

TEST_F(HostedService, ListenedConnectionCarriesTheKernelsIdentity) {
    Parcel data = tokenParcel();
    Parcel reply;
    // The host replies with pid, uid and gid in that order, and all three must equal this
    // process's own.
    ASSERT_EQ(mObject->invoke(kIdentity, data, &reply), STATUS_OK);
    int32_t pid = 0, uid = 0, gid = 0;
    ASSERT_EQ(reply.readInt32(&pid), STATUS_OK);
    ASSERT_EQ(reply.readInt32(&uid), STATUS_OK);
    ASSERT_EQ(reply.readInt32(&gid), STATUS_OK);
    EXPECT_EQ(pid, static_cast<int32_t>(::getpid()));
    // uid and gid are cast to unsigned before comparing with getuid and getgid, whose types are
    // unsigned.
    EXPECT_EQ(static_cast<uint32_t>(uid), ::getuid());
    EXPECT_EQ(static_cast<uint32_t>(gid), ::getgid());
}

TEST_F(HostedService, ReferenceHandedOnKeepsTheOriginalCallersIdentity) {
    UniqueFd second;
    // openConnection gives a new socket to the same object, which adoptRemoteObject wraps as a
    // second reference.
    ASSERT_EQ(mObject->openConnection(&second), STATUS_OK);
    sp<IObject> clone = adoptRemoteObject(std::move(second));
    ASSERT_NE(clone, nullptr);
    Parcel data = tokenParcel();
    Parcel reply;
    ASSERT_EQ(clone->invoke(kIdentity, data, &reply), STATUS_OK);
    int32_t pid = 0;
    ASSERT_EQ(reply.readInt32(&pid), STATUS_OK);
    EXPECT_EQ(pid, static_cast<int32_t>(::getpid()));

    // Written into a parcel, the reference travels as a new connection that works.
    Parcel carry = tokenParcel();
    // The service's own reference is sent to it and echoed back. The reference taken from the
    // reply must answer the interface query.
    ASSERT_EQ(carry.writeStrongObject(mObject), STATUS_OK);
    Parcel back;
    ASSERT_EQ(mObject->invoke(kEcho, carry, &back), STATUS_OK);
    sp<IObject> travelled;
    ASSERT_EQ(back.takeStrongObject(&travelled), STATUS_OK);
    ASSERT_NE(travelled, nullptr);
    Parcel empty;
    Parcel name;
    ASSERT_EQ(travelled->invoke(INTERFACE_QUERY_CODE, empty, &name), STATUS_OK);
    EXPECT_EQ(name.readString16(), String16(kTestInterface));
    EXPECT_GT(callCount(*mObject), 0);  // the original still works
}

}  // namespace
}  // namespace runtime_test
