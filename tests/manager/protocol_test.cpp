// The manager as an object: its calls, their statuses, and what a lookup hands out.
// (A stream that does not frame is in tests/faults, for the host and the manager.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "manager_codec.h"
#include "platform/manager_protocol.h"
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
    RawPeer client(platform.socketPath());
    Parcel reply;
    ASSERT_EQ(STATUS_OK, client.call(INTERFACE_QUERY_CODE, Parcel(), &reply));
    String16 name;
    ASSERT_EQ(STATUS_OK, reply.readString16(&name));
    EXPECT_EQ(String16(kServiceManagerInterface), name);
}

TEST_F(ManagerProtocol, RefusesAWrongOrMissingToken) {
    RawPeer client(platform.socketPath());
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
    RawPeer client(platform.socketPath());
    Parcel reply;
    EXPECT_EQ(STATUS_UNKNOWN_CODE, client.call(99, managerRequest(), &reply));
    EXPECT_EQ(STATUS_UNKNOWN_CODE, client.call(0, managerRequest(), &reply));
    EXPECT_EQ(STATUS_UNKNOWN_CODE, client.call(kHostConnect, managerRequest(), &reply));
    EXPECT_EQ(STATUS_UNKNOWN_CODE, client.call(kFirstReservedCode, Parcel(), &reply));
}

TEST_F(ManagerProtocol, MalformedRequestsAreBadValues) {
    RawPeer client(platform.socketPath());
    Parcel reply;
    // FIND without a name, with an int instead.
    EXPECT_EQ(STATUS_BAD_VALUE, client.call(kManagerFind, managerRequest(), &reply));
    Parcel intName = managerRequest();
    ASSERT_EQ(STATUS_OK, intName.writeInt32(5));
    EXPECT_EQ(STATUS_BAD_VALUE, client.call(kManagerFind, intName, &reply));
    // ADD without an object, with a null object, with a pipe instead of a socket.
    Parcel noObject = managerRequest();
    ASSERT_EQ(STATUS_OK, noObject.writeString16(String16("svc")));
    EXPECT_EQ(STATUS_BAD_VALUE, client.call(kManagerAdd, noObject, &reply));
    Parcel nullObject = managerRequest();
    ASSERT_EQ(STATUS_OK, nullObject.writeString16(String16("svc")));
    ASSERT_EQ(STATUS_OK, nullObject.writeObjectFd(UniqueFd()));
    EXPECT_EQ(STATUS_BAD_VALUE, client.call(kManagerAdd, nullObject, &reply));
    int ends[2];
    ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
    UniqueFd readEnd(ends[0]);
    Parcel pipeObject = managerRequest();
    ASSERT_EQ(STATUS_OK, pipeObject.writeString16(String16("svc")));
    ASSERT_EQ(STATUS_OK, pipeObject.writeObjectFd(UniqueFd(ends[1])));
    EXPECT_EQ(STATUS_BAD_VALUE, client.call(kManagerAdd, pipeObject, &reply));
    EXPECT_TRUE(client.list().empty());
}

TEST_F(ManagerProtocol, OneWayCallsGetNoReply) {
    RawPeer client(platform.socketPath());
    ASSERT_EQ(STATUS_OK, client.send(kManagerList, managerRequest(), FLAG_ONEWAY));
    ASSERT_EQ(STATUS_OK, client.send(99, managerRequest(), FLAG_ONEWAY));
    // A normal call next: the first reply on the wire must be its own.
    ASSERT_EQ(STATUS_OK, client.sendMessage(wire::kKindCall, INTERFACE_QUERY_CODE, 777, Parcel()));
    wire::Message message;
    ASSERT_EQ(STATUS_OK, client.read(&message));
    EXPECT_EQ(wire::kKindReply, message.header.kind);
    EXPECT_EQ(777u, message.header.callId);
    EXPECT_EQ(0u, message.header.code);
}

TEST_F(ManagerProtocol, OversizeRequestIsTooLargeAndTheConnectionSurvives) {
    RawPeer client(platform.socketPath());
    Parcel big = managerRequest();
    std::string text(40000, 'x');  // 80 000 bytes of UTF-16: past the manager's 64 KiB
    ASSERT_EQ(STATUS_OK, big.writeString16(String16(text.c_str())));
    Parcel reply;
    EXPECT_EQ(STATUS_TOO_LARGE, client.call(kManagerFind, big, &reply));
    status_t status = STATUS_FAILED_CALL;
    client.list(&status);
    EXPECT_EQ(STATUS_OK, status);
}

TEST_F(ManagerProtocol, LookupOfAnUnknownNameIsANullObject) {
    RawPeer client(platform.socketPath());
    Parcel data;
    ASSERT_EQ(STATUS_OK, manager_codec::writeFindRequest(&data, String16("nosuch")));
    Parcel reply;
    ASSERT_EQ(STATUS_OK, client.call(kManagerFind, data, &reply));
    EXPECT_EQ(ParcelItem::NullObject, reply.peekItem());
}

// A lookup names the registration and wakes no host; a connect naming it makes the
// connection, and one naming an earlier registration of the name is dead.
TEST_F(ManagerProtocol, ConnectReachesOnlyTheRegistrationTheLookupFound) {
    RawPeer host(platform.socketPath());
    UniqueFd firstEnd;
    ASSERT_EQ(STATUS_OK, host.add("probe", &firstEnd));
    RawPeer first(std::move(firstEnd));
    RawPeer client(platform.socketPath());
    auto lookUp = [&](manager_codec::FindReply* found) {
        Parcel data;
        Parcel reply;
        ASSERT_EQ(STATUS_OK, manager_codec::writeFindRequest(&data, String16("probe")));
        ASSERT_EQ(STATUS_OK, client.call(kManagerFind, data, &reply));
        ASSERT_EQ(STATUS_OK, manager_codec::readFindReply(reply, found));
        ASSERT_TRUE(found->generation.has_value());
        EXPECT_FALSE(found->connection);
        EXPECT_EQ(std::optional<String16>(String16(kRawInterface)), found->interfaceName);
    };
    manager_codec::FindReply old;
    lookUp(&old);
    UniqueFd connection;
    ASSERT_EQ(STATUS_OK, client.connect("probe", *old.generation, &connection));
    // The host got the connect's hand-over and nothing for the lookup before it.
    wire::Message handOver;
    ASSERT_EQ(STATUS_OK, first.read(&handOver));
    EXPECT_EQ(kHostConnect, handOver.header.code);
    pollfd more = {first.fd(), POLLIN, 0};
    EXPECT_EQ(0, ::poll(&more, 1, 0));

    // Registered again: the old generation is dead, the new one connects.
    UniqueFd secondEnd;
    ASSERT_EQ(STATUS_OK, host.add("probe", &secondEnd, true));
    EXPECT_EQ(STATUS_DEAD_OBJECT, client.connect("probe", *old.generation, &connection));
    manager_codec::FindReply current;
    lookUp(&current);
    EXPECT_NE(*old.generation, *current.generation);
    EXPECT_EQ(STATUS_OK, client.connect("probe", *current.generation, &connection));
    // Its host gone, the name's last generation is dead too.
    secondEnd.reset();
    ASSERT_TRUE(platform.waitForServiceGone("probe"));
    EXPECT_EQ(STATUS_DEAD_OBJECT, client.connect("probe", *current.generation, &connection));
    EXPECT_EQ(STATUS_BAD_VALUE, client.call(kManagerConnect, managerRequest()));
}

TEST_F(ManagerProtocol, ConnectHandsBothEndsOfAFreshConnectionOutWithCredentials) {
    RawPeer host(platform.socketPath());
    UniqueFd registrationEnd;
    ASSERT_EQ(STATUS_OK, host.add("probe", &registrationEnd));
    RawPeer registration(std::move(registrationEnd));
    RawPeer client(platform.socketPath());
    UniqueFd clientEnd;
    ASSERT_EQ(STATUS_OK, client.find("probe", &clientEnd));
    ASSERT_TRUE(clientEnd);

    wire::Message connect;
    ASSERT_EQ(STATUS_OK, registration.read(&connect));
    EXPECT_EQ(wire::kKindCall, connect.header.kind);
    EXPECT_EQ(kHostConnect, connect.header.code);
    EXPECT_EQ(FLAG_ONEWAY, connect.header.flags);
    manager_codec::HandOver handOver;
    ASSERT_EQ(STATUS_OK, manager_codec::readHandOver(connect.data, &handOver));
    UniqueFd& hostEnd = handOver.connection;
    EXPECT_EQ(getpid(), handOver.caller.pid);
    EXPECT_EQ(getuid(), handOver.caller.uid);
    EXPECT_EQ(getgid(), handOver.caller.gid);

    // The two ends are one connection, in both directions.
    ASSERT_EQ(3, ::send(clientEnd.get(), "abc", 3, MSG_NOSIGNAL));
    char buffer[4] = {};
    ASSERT_EQ(3, ::recv(hostEnd.get(), buffer, 3, 0));
    EXPECT_STREQ("abc", buffer);
    ASSERT_EQ(2, ::send(hostEnd.get(), "ok", 2, MSG_NOSIGNAL));
    ASSERT_EQ(2, ::recv(clientEnd.get(), buffer, 2, 0));
    EXPECT_EQ('o', buffer[0]);
    // Each connect makes a new one.
    UniqueFd second;
    ASSERT_EQ(STATUS_OK, client.find("probe", &second));
    ASSERT_EQ(STATUS_OK, registration.read(&connect));
    EXPECT_EQ(kHostConnect, connect.header.code);
}

TEST_F(ManagerProtocol, ALookupCarriesTheInterfaceNameTheRegistrationGave) {
    RawPeer host(platform.socketPath());
    // By hand: the codec always writes a valid interface name. Null: none at all.
    auto addWithInterface = [&](const char* name, const String16* interfaceName) {
        int ends[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
        UniqueFd kept(ends[0]);
        Parcel data = managerRequest();
        EXPECT_EQ(STATUS_OK, data.writeString16(String16(name)));
        EXPECT_EQ(STATUS_OK, data.writeObjectFd(UniqueFd(ends[1])));
        if (interfaceName != nullptr) {
            EXPECT_EQ(STATUS_OK, data.writeString16(*interfaceName));
        }
        return host.call(kManagerAdd, data);
    };
    const String16 named("orvex.test.INamed");
    UniqueFd withName, kept;
    ASSERT_EQ(STATUS_OK, host.add(String16("named"), &withName, &named));
    Parcel data;
    Parcel reply;
    ASSERT_EQ(STATUS_OK, manager_codec::writeFindRequest(&data, String16("named")));
    ASSERT_EQ(STATUS_OK, host.call(kManagerFind, data, &reply));
    manager_codec::FindReply found;
    ASSERT_EQ(STATUS_OK, manager_codec::readFindReply(reply, &found));
    EXPECT_EQ(std::optional<String16>(named), found.interfaceName);
    EXPECT_EQ(ParcelItem::None, reply.peekItem());

    // A registration comes with a valid interface name or not at all: none, empty,
    // over-long, or with units a terminal would act on are refused.
    EXPECT_EQ(STATUS_BAD_VALUE, addWithInterface("none", nullptr));
    const String16 longest(std::string(kMaxInterfaceNameUnits, 'i').c_str());
    for (const String16& invalid :
         {String16(), String16(std::string(kMaxInterfaceNameUnits + 1, 'i').c_str()),
          String16("a\x1b]52;c;x\x07"), String16("two\r\nlines"), String16("with space")}) {
        EXPECT_EQ(STATUS_BAD_VALUE, addWithInterface("invalid", &invalid));
    }
    EXPECT_EQ(STATUS_OK, host.add(String16("longest"), &kept, &longest));
    EXPECT_EQ((std::vector<std::string>{"named", "longest"}), host.list());
}

}  // namespace
