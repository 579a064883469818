// The manager codec's readers facing replies a well-behaved manager would not send.
#include "manager_codec.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

using namespace platform;

namespace {

TEST(ManagerCodec, AListingThatOverstatesItsCountGivesTheNamesItHolds) {
    Parcel reply;
    // The count says 1002 but only two strings follow; the reader stops where the data ends and
    // still returns STATUS_OK with the two names it read.
    ASSERT_EQ(STATUS_OK, reply.writeInt32(1002));
    ASSERT_EQ(STATUS_OK, reply.writeString16(String16("svc.one")));
    ASSERT_EQ(STATUS_OK, reply.writeString16(String16("svc.two")));
    Vector<String16> names;
    ASSERT_EQ(STATUS_OK, manager_codec::readListReply(reply, &names));
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(String16("svc.one"), names[0]);
    EXPECT_EQ(String16("svc.two"), names[1]);
}

TEST(ManagerCodec, ALookupReplyIsTheRegistrationAConnectionOrNothing) {
    // Both 32-bit halves are nonzero, so a reader that kept only one half would fail the
    // comparison below.
    const uint64_t generation = 0x89abcdef01234567u;
    Parcel registration;
    ASSERT_EQ(STATUS_OK, manager_codec::writeFindRegistration(&registration, String16("a.IThing"),
                                                              generation));
    manager_codec::FindReply found;
    ASSERT_EQ(STATUS_OK, manager_codec::readFindReply(registration, &found));
    EXPECT_TRUE(found.found());
    EXPECT_EQ(std::optional<uint64_t>(generation), found.generation);
    EXPECT_EQ(std::optional<String16>(String16("a.IThing")), found.interfaceName);
    // A registration reply carries the generation and the interface name but no connection.
    EXPECT_FALSE(found.connection);

    int ends[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
    // kept holds the other end open while the test runs; ends[1] is moved into the reply parcel.
    UniqueFd kept(ends[0]);
    Parcel connection;
    ASSERT_EQ(STATUS_OK,
              manager_codec::writeFindReply(&connection, UniqueFd(ends[1]), String16("a.IThing")));
    ASSERT_EQ(STATUS_OK, manager_codec::readFindReply(connection, &found));
    EXPECT_TRUE(found.connection);
    // found is reused: reading the connection reply leaves no generation from the registration
    // read before it.
    EXPECT_FALSE(found.generation);

    Parcel none;
    // No fd and no interface name write a reply that reads back as nothing found.
    ASSERT_EQ(STATUS_OK, manager_codec::writeFindReply(&none, UniqueFd(), std::nullopt));
    ASSERT_EQ(STATUS_OK, manager_codec::readFindReply(none, &found));
    EXPECT_FALSE(found.found());
}

TEST(ManagerCodec, ARegistrationWithABadInterfaceNameOrAShortGenerationIsRefused) {
    Parcel badName;
    // The writer accepts "a b", but readFindReply refuses the space in the interface name.
    ASSERT_EQ(STATUS_OK, manager_codec::writeFindRegistration(&badName, String16("a b"), 1));
    Parcel shortGeneration;
    ASSERT_EQ(STATUS_OK, shortGeneration.writeString16(String16("a.IThing")));
    // An int32 stands where the reader expects a 64-bit generation, so the reply is short.
    ASSERT_EQ(STATUS_OK, shortGeneration.writeInt32(1));
    Parcel integer;
    ASSERT_EQ(STATUS_OK, integer.writeInt32(1));
    for (const Parcel* reply : {&badName, &shortGeneration, &integer}) {
        manager_codec::FindReply found;
        EXPECT_EQ(STATUS_BAD_VALUE, manager_codec::readFindReply(*reply, &found));
    }
}

TEST(ManagerCodec, AConnectNamesTheRegistrationAndNeedsAConnectionInItsAnswer) {
    Parcel data;
    // 0xffffffff5 needs more than 32 bits, so the check at 208 shows the high part survives the
    // round trip.
    ASSERT_EQ(STATUS_OK, manager_codec::writeConnectRequest(&data, String16("svc"), 0xffffffff5u));
    String16 token;
    // The interface token is read off first, as a receiver does, so readConnectRequest starts at
    // the name.
    ASSERT_EQ(STATUS_OK, data.readInterfaceToken(&token));
    manager_codec::ConnectRequest request;
    ASSERT_EQ(STATUS_OK, manager_codec::readConnectRequest(data, &request));
    EXPECT_EQ(String16("svc"), request.name);
    EXPECT_EQ(0xffffffff5u, request.generation);
    Parcel nameOnly;
    ASSERT_EQ(STATUS_OK, nameOnly.writeString16(String16("svc")));
    // A name without its generation is refused rather than read with a default.
    EXPECT_EQ(STATUS_BAD_VALUE, manager_codec::readConnectRequest(nameOnly, &request));

    // A reply without a connection is no answer (a real one: the manager's tests).
    Parcel null;
    ASSERT_EQ(STATUS_OK, manager_codec::writeConnectReply(&null, UniqueFd()));
    UniqueFd connection;
    EXPECT_EQ(STATUS_BAD_VALUE, manager_codec::readConnectReply(null, &connection));
}

}  // namespace
