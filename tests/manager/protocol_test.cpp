// The manager as an object: its calls, their statuses, and what a lookup hands out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "raw_client.h"
#include "test_support.h"

using namespace platform;
using namespace orvex::test;

namespace {

class ManagerProtocol : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(platform.ready()) << platform.managerLog(); }
    TestPlatform platform;
};

TEST_F(ManagerProtocol, AnswersTheInterfaceQueryWithoutAToken) {
    RawClient client(platform.socketPath());
    Parcel reply;
    ASSERT_EQ(STATUS_OK, client.call(INTERFACE_QUERY_CODE, Parcel(), &reply));
    String16 name;
    ASSERT_EQ(STATUS_OK, reply.readString16(&name));
    EXPECT_EQ(String16(kServiceManagerInterface), name);
}

TEST_F(ManagerProtocol, RefusesAWrongOrMissingToken) {
    RawClient client(platform.socketPath());
    Parcel wrong;
    ASSERT_EQ(STATUS_OK, wrong.writeInterfaceToken(String16("orvex.demo.IEcho")));
    Parcel reply;
    EXPECT_EQ(STATUS_BAD_INTERFACE, client.call(kManagerList, wrong, &reply));
    EXPECT_EQ(STATUS_BAD_INTERFACE, client.call(kManagerList, Parcel(), &reply));
    Parcel stringInstead;
    ASSERT_EQ(STATUS_OK, stringInstead.writeString16(String16(kServiceManagerInterface)));
    EXPECT_EQ(STATUS_BAD_INTERFACE, client.call(kManagerFind, stringInstead, &reply));
    // The connection is still served.
    status_t status = STATUS_FAILED_CALL;
    client.list(&status);
    EXPECT_EQ(STATUS_OK, status);
}

TEST_F(ManagerProtocol, UnknownAndReservedCodesAreUnknown) {
    RawClient client(platform.socketPath());
    Parcel reply;
    EXPECT_EQ(STATUS_UNKNOWN_CODE, client.call(99, managerCall(), &reply));
    EXPECT_EQ(STATUS_UNKNOWN_CODE, client.call(0, managerCall(), &reply));
    EXPECT_EQ(STATUS_UNKNOWN_CODE, client.call(kHostConnect, managerCall(), &reply));
    EXPECT_EQ(STATUS_UNKNOWN_CODE, client.call(kFirstReservedCode, Parcel(), &reply));
}

TEST_F(ManagerProtocol, MalformedRequestsAreBadValues) {
    RawClient client(platform.socketPath());
    Parcel reply;
    // FIND without a name, with an int instead.
    EXPECT_EQ(STATUS_BAD_VALUE, client.call(kManagerFind, managerCall(), &reply));
    Parcel intName = managerCall();
    ASSERT_EQ(STATUS_OK, intName.writeInt32(5));
    EXPECT_EQ(STATUS_BAD_VALUE, client.call(kManagerFind, intName, &reply));
    // ADD without an object, with a null object, with a pipe instead of a socket.
    Parcel noObject = managerCall();
    ASSERT_EQ(STATUS_OK, noObject.writeString16(String16("svc")));
    EXPECT_EQ(STATUS_BAD_VALUE, client.call(kManagerAdd, noObject, &reply));
    Parcel nullObject = managerCall();
    ASSERT_EQ(STATUS_OK, nullObject.writeString16(String16("svc")));
    ASSERT_EQ(STATUS_OK, nullObject.writeObjectFd(UniqueFd()));
    EXPECT_EQ(STATUS_BAD_VALUE, client.call(kManagerAdd, nullObject, &reply));
    int ends[2];
    ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
    UniqueFd readEnd(ends[0]);
    Parcel pipeObject = managerCall();
    ASSERT_EQ(STATUS_OK, pipeObject.writeString16(String16("svc")));
    ASSERT_EQ(STATUS_OK, pipeObject.writeObjectFd(UniqueFd(ends[1])));
    EXPECT_EQ(STATUS_BAD_VALUE, client.call(kManagerAdd, pipeObject, &reply));
    EXPECT_TRUE(client.list().empty());
}

TEST_F(ManagerProtocol, OneWayCallsGetNoReply) {
    RawClient client(platform.socketPath());
    ASSERT_EQ(STATUS_OK, client.send(kManagerList, managerCall(), FLAG_ONEWAY));
    ASSERT_EQ(STATUS_OK, client.send(99, managerCall(), FLAG_ONEWAY));
    // A normal call next: the first reply on the wire must be its own.
    Parcel data;
    wire::Header header;
    header.kind = wire::kKindCall;
    header.code = INTERFACE_QUERY_CODE;
    header.callId = 777;
    ASSERT_EQ(STATUS_OK, wire::sendMessage(client.fd(), header, data, wire::monotonicMs() + 5000));
    wire::MessageReader reader;
    ASSERT_EQ(STATUS_OK, wire::readMessage(client.fd(), &reader, wire::monotonicMs() + 5000));
    wire::Message message = reader.take();
    EXPECT_EQ(wire::kKindReply, message.header.kind);
    EXPECT_EQ(777u, message.header.callId);
    EXPECT_EQ(0u, message.header.code);
}

TEST_F(ManagerProtocol, OversizeRequestIsTooLargeAndTheConnectionSurvives) {
    RawClient client(platform.socketPath());
    Parcel big = managerCall();
    std::string text(40000, 'x');  // 80 000 bytes of UTF-16: past the manager's 64 KiB
    ASSERT_EQ(STATUS_OK, big.writeString16(String16(text.c_str())));
    Parcel reply;
    EXPECT_EQ(STATUS_TOO_LARGE, client.call(kManagerFind, big, &reply));
    status_t status = STATUS_FAILED_CALL;
    client.list(&status);
    EXPECT_EQ(STATUS_OK, status);
}

TEST_F(ManagerProtocol, UnframeableStreamDropsOnlyThatClient) {
    RawClient bad(platform.socketPath());
    RawClient good(platform.socketPath());
    const char garbage[48] = "this is not a message header at all.........";
    ASSERT_EQ(static_cast<ssize_t>(sizeof(garbage)),
              ::send(bad.fd(), garbage, sizeof(garbage), MSG_NOSIGNAL));
    // Closed by the manager: end of stream, or a reset since our bytes went unread.
    char byte;
    ssize_t got = ::recv(bad.fd(), &byte, 1, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got << " " << errno;
    status_t status = STATUS_FAILED_CALL;
    good.list(&status);
    EXPECT_EQ(STATUS_OK, status);
}

TEST_F(ManagerProtocol, LookupOfAnUnknownNameIsANullObject) {
    RawClient client(platform.socketPath());
    Parcel data = managerCall();
    ASSERT_EQ(STATUS_OK, data.writeString16(String16("nosuch")));
    Parcel reply;
    ASSERT_EQ(STATUS_OK, client.call(kManagerFind, data, &reply));
    EXPECT_EQ(ParcelItem::NullObject, reply.peekItem());
}

TEST_F(ManagerProtocol, LookupHandsBothEndsOfAFreshConnectionOutWithCredentials) {
    RawClient host(platform.socketPath());
    UniqueFd registration;
    ASSERT_EQ(STATUS_OK, host.add("probe", &registration));
    RawClient client(platform.socketPath());
    UniqueFd clientEnd;
    ASSERT_EQ(STATUS_OK, client.find("probe", &clientEnd));
    ASSERT_TRUE(clientEnd);

    wire::MessageReader reader;
    ASSERT_EQ(STATUS_OK,
              wire::readMessage(registration.get(), &reader, wire::monotonicMs() + 5000));
    wire::Message connect = reader.take();
    EXPECT_EQ(wire::kKindCall, connect.header.kind);
    EXPECT_EQ(kHostConnect, connect.header.code);
    EXPECT_EQ(FLAG_ONEWAY, connect.header.flags);
    UniqueFd hostEnd;
    ASSERT_EQ(STATUS_OK, connect.data.readObjectFd(&hostEnd));
    ASSERT_TRUE(hostEnd);
    int32_t pid = 0, uid = 0, gid = 0;
    ASSERT_EQ(STATUS_OK, connect.data.readInt32(&pid));
    ASSERT_EQ(STATUS_OK, connect.data.readInt32(&uid));
    ASSERT_EQ(STATUS_OK, connect.data.readInt32(&gid));
    EXPECT_EQ(getpid(), pid);
    EXPECT_EQ(static_cast<int32_t>(getuid()), uid);
    EXPECT_EQ(static_cast<int32_t>(getgid()), gid);

    // The two ends are one connection, in both directions.
    ASSERT_EQ(3, ::send(clientEnd.get(), "abc", 3, MSG_NOSIGNAL));
    char buffer[4] = {};
    ASSERT_EQ(3, ::recv(hostEnd.get(), buffer, 3, 0));
    EXPECT_STREQ("abc", buffer);
    ASSERT_EQ(2, ::send(hostEnd.get(), "ok", 2, MSG_NOSIGNAL));
    ASSERT_EQ(2, ::recv(clientEnd.get(), buffer, 2, 0));
    EXPECT_EQ('o', buffer[0]);
    // Each lookup makes a new one.
    UniqueFd second;
    ASSERT_EQ(STATUS_OK, client.find("probe", &second));
    ASSERT_EQ(STATUS_OK,
              wire::readMessage(registration.get(), &reader, wire::monotonicMs() + 5000));
    EXPECT_EQ(kHostConnect, reader.take().header.code);
}

TEST_F(ManagerProtocol, ALookupCarriesTheInterfaceNameTheRegistrationGave) {
    RawClient host(platform.socketPath());
    auto addWith = [&](const char* name, const String16* interfaceName, UniqueFd* kept) {
        int ends[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
        kept->reset(ends[0]);
        Parcel data = managerCall();
        EXPECT_EQ(STATUS_OK, data.writeString16(String16(name)));
        EXPECT_EQ(STATUS_OK, data.writeObjectFd(UniqueFd(ends[1])));
        if (interfaceName != nullptr) {
            EXPECT_EQ(STATUS_OK, data.writeString16(*interfaceName));
        }
        Parcel reply;
        return host.call(kManagerAdd, data, &reply);
    };
    auto lookUp = [&](const char* name, Parcel* reply) {
        Parcel data = managerCall();
        EXPECT_EQ(STATUS_OK, data.writeString16(String16(name)));
        return host.call(kManagerFind, data, reply);
    };
    const String16 named("orvex.test.INamed");
    UniqueFd withName, withoutName, refused;
    ASSERT_EQ(STATUS_OK, addWith("named", &named, &withName));
    ASSERT_EQ(STATUS_OK, addWith("plain", nullptr, &withoutName));

    Parcel reply;
    ASSERT_EQ(STATUS_OK, lookUp("named", &reply));
    UniqueFd end;
    ASSERT_EQ(STATUS_OK, reply.readObjectFd(&end));
    EXPECT_TRUE(end);
    EXPECT_EQ(named, reply.readString16());
    EXPECT_EQ(ParcelItem::None, reply.peekItem());

    ASSERT_EQ(STATUS_OK, lookUp("plain", &reply));
    ASSERT_EQ(STATUS_OK, reply.readObjectFd(&end));
    EXPECT_TRUE(end);
    EXPECT_EQ(ParcelItem::None, reply.peekItem());

    // An empty or over-long interface name refuses the registration.
    const String16 empty;
    EXPECT_EQ(STATUS_BAD_VALUE, addWith("empty", &empty, &refused));
    const String16 longest(std::string(kMaxInterfaceNameUnits, 'i').c_str());
    const String16 tooLong(std::string(kMaxInterfaceNameUnits + 1, 'i').c_str());
    EXPECT_EQ(STATUS_BAD_VALUE, addWith("long", &tooLong, &refused));
    EXPECT_EQ(STATUS_OK, addWith("longest", &longest, &refused));
    EXPECT_EQ((std::vector<std::string>{"named", "plain", "longest"}), host.list());
}

}  // namespace
