// Floods: a caller that sends calls and never reads the replies, thousands of calls
// pipelined on one connection, and replies nobody asked for sent to a service and
// to the manager. The flooder costs only its own connection; others stay served.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include "echo_service.h"
#include "fault_fixture.h"
#include "platform/manager_protocol.h"

using namespace platform;
using namespace orvex::test;

namespace {

class Floods : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(fault.ready) << fault.platform.managerLog(); }
    FaultPlatform fault;
};

// An echo call with a string of `units` units: its reply is as large as the call.
std::string echoCall(uint32_t callId, size_t units) {
    Parcel data;
    (void)data.writeInterfaceToken(String16(demo::kEchoInterface));
    (void)data.writeString16(String16(std::string(units, 'f').c_str()));
    std::string bytes = parcelBytes(data);
    return headerBytes(wire::kKindCall, demo::kEchoCode, callId,
                       static_cast<uint32_t>(bytes.size()), 0) +
           bytes;
}

TEST_F(Floods, ACallerThatNeverReadsItsRepliesIsReadNoFurtherWhileOthersAreServed) {
    RawPeer flooder = fault.connect(Target::Service);
    ASSERT_TRUE(flooder.connected());
    ASSERT_EQ(0, fcntl(flooder.fd(), F_SETFL, O_NONBLOCK));
    const std::string call = echoCall(1, 16 * 1024);  // about 32 KiB each way
    // Bounded: the host reads it no further once 64 KiB of replies back up, so the
    // flood stops at what the two sockets and that bound hold. (Dropping a caller
    // whose replies make no progress is HostAttacks' to show.)
    constexpr size_t kMostBytes = 64u << 20;
    size_t sentBytes = 0;
    size_t offset = 0;
    int fullTurns = 0;
    int servedWhileFlooding = 0;
    while (sentBytes < kMostBytes && fullTurns < 20) {
        ssize_t n = ::send(flooder.fd(), call.data() + offset, call.size() - offset, MSG_NOSIGNAL);
        if (n > 0) {
            sentBytes += static_cast<size_t>(n);
            offset = (offset + static_cast<size_t>(n)) % call.size();
            fullTurns = 0;
            continue;
        }
        if (n < 0 && errno != EAGAIN)
            break;
        // The socket is full: the host is not reading it now. Another client meanwhile.
        ++fullTurns;
        if (servedWhileFlooding < 3 && fault.platform.echoServed(servedWhileFlooding))
            ++servedWhileFlooding;
        pollfd entry{flooder.fd(), POLLOUT, 0};
        ::poll(&entry, 1, 50);
    }
    EXPECT_LT(sentBytes, size_t{16} << 20);
    std::printf("the host stopped reading the flooder after %zu bytes\n", sentBytes);
    EXPECT_GE(servedWhileFlooding, 1);
    flooder.close();
    EXPECT_TRUE(fault.survives());
}

TEST_F(Floods, ThousandsOfCallsOnOneConnectionAreAllAnsweredInOrder) {
    RawPeer peer = fault.connect(Target::Service);
    ASSERT_TRUE(peer.connected());
    constexpr uint32_t kCalls = 20000;
    std::string burst;
    for (uint32_t id = 1; id <= kCalls; ++id)
        burst += headerBytes(wire::kKindCall, INTERFACE_QUERY_CODE, id, 0, 0);
    // Sent while the replies are read: a caller that stops reading is read no
    // further once its replies back up, so a burst needs a reader beside it.
    bool sent = false;
    std::thread sender([&] { sent = sendRaw(peer.fd(), burst); });
    // The burst is still being worked through: another client is served meanwhile.
    EXPECT_TRUE(fault.platform.echoServed());
    for (uint32_t id = 1; id <= kCalls; ++id) {
        wire::Message reply;
        ASSERT_EQ(STATUS_OK, peer.read(&reply)) << id;
        ASSERT_EQ(id, reply.header.callId);
        ASSERT_EQ(STATUS_OK, static_cast<status_t>(reply.header.code)) << id;
    }
    sender.join();
    EXPECT_TRUE(sent);
    peer.close();
    EXPECT_TRUE(fault.survives());
}

TEST_F(Floods, RepliesNobodyAskedForAreDroppedWithTheirFds) {
    for (Target target : {Target::Manager, Target::Service}) {
        RawPeer peer = fault.connect(target);
        ASSERT_TRUE(peer.connected());
        std::vector<UniqueFd> fds = openDevNull(8);
        for (uint32_t id = 1; id <= 50; ++id) {
            Parcel data;
            (void)data.writeInt32(static_cast<int32_t>(id));
            std::string bytes = parcelBytes(data);
            ASSERT_TRUE(sendRaw(peer.fd(),
                                headerBytes(wire::kKindReply, STATUS_OK, id,
                                            static_cast<uint32_t>(bytes.size()), 8) +
                                    bytes,
                                rawFds(fds)));
        }
        // Nothing comes back for them, and the next call's reply is the first thing read.
        ASSERT_TRUE(
            sendRaw(peer.fd(), headerBytes(wire::kKindCall, INTERFACE_QUERY_CODE, 777, 0, 0)));
        wire::Message reply;
        ASSERT_EQ(STATUS_OK, peer.read(&reply)) << targetName(target);
        EXPECT_EQ(777u, reply.header.callId) << targetName(target);
        EXPECT_EQ(wire::kKindReply, reply.header.kind);
    }
    EXPECT_TRUE(fault.survives());
}

}  // namespace
