// Broken byte streams sent to the manager and to a service: lengths and counts past
// the data, messages torn by end of stream, a message in tiny writes, unframeable
// headers. Each must cost the peer at most its own connection, and leave the
// manager and the host at their fd baseline, serving others.
#include <gtest/gtest.h>

#include "echo_service.h"
#include "fault_fixture.h"
#include "platform/manager_protocol.h"

using namespace platform;
using namespace orvex::test;

namespace {

class StreamFaults : public ::testing::TestWithParam<Target> {
  protected:
    void SetUp() override { ASSERT_TRUE(fault.ready) << fault.platform.managerLog(); }

    // A call the target understands, with a string item whose unit count runs far
    // past the bytes that follow: a FIND for the manager, an echo for the service.
    std::string callWithStringPastTheData(uint32_t callId) const {
        Parcel data;
        if (GetParam() == Target::Manager)
            (void)data.writeInterfaceToken(String16(kServiceManagerInterface));
        else
            (void)data.writeInterfaceToken(String16(demo::kEchoInterface));
        std::string bytes = parcelBytes(data);
        // Tag String16 (2), a count of 0x7fffffff units, then 8 bytes of them.
        bytes += std::string("\x02\0\0\0\xff\xff\xff\x7f", 8) + std::string(8, 'a');
        uint32_t code = GetParam() == Target::Manager ? kManagerFind : demo::kEchoCode;
        return headerBytes(wire::kKindCall, code, callId, static_cast<uint32_t>(bytes.size()), 0) +
               bytes;
    }

    // The interface query: every object answers it, manager and service alike.
    static std::string queryBytes(uint32_t callId) {
        return headerBytes(wire::kKindCall, INTERFACE_QUERY_CODE, callId, 0, 0);
    }

    FaultPlatform fault;
};

TEST_P(StreamFaults, LengthsAndCountsPastTheDataAreRefusedAndTheConnectionGoesOn) {
    RawPeer peer = fault.connect(GetParam());
    ASSERT_TRUE(peer.connected());
    wire::Message reply;

    ASSERT_TRUE(sendRaw(peer.fd(), callWithStringPastTheData(1)));
    ASSERT_EQ(STATUS_OK, peer.read(&reply));
    EXPECT_EQ(1u, reply.header.callId);
    EXPECT_EQ(STATUS_BAD_VALUE, static_cast<status_t>(reply.header.code));

    // An interface token whose count runs past the data: no token, so refused.
    std::string token("\x05\0\0\0\0\0\0\x40", 8);
    ASSERT_TRUE(sendRaw(
        peer.fd(),
        headerBytes(wire::kKindCall, GetParam() == Target::Manager ? kManagerList : demo::kEchoCode,
                    2, 8, 0) +
            token));
    ASSERT_EQ(STATUS_OK, peer.read(&reply));
    EXPECT_EQ(2u, reply.header.callId);
    EXPECT_EQ(STATUS_BAD_INTERFACE, static_cast<status_t>(reply.header.code));

    // The same connection still answers.
    ASSERT_TRUE(sendRaw(peer.fd(), queryBytes(3)));
    ASSERT_EQ(STATUS_OK, peer.read(&reply));
    EXPECT_EQ(3u, reply.header.callId);
    EXPECT_EQ(STATUS_OK, static_cast<status_t>(reply.header.code));
    peer.close();
    EXPECT_TRUE(fault.survives());
}

TEST_P(StreamFaults, EndOfStreamInTheMiddleOfAMessageFreesTheConnection) {
    const std::string whole = callWithStringPastTheData(9);
    // Cut inside the header, right after it, and inside the data.
    for (size_t cut : {size_t{5}, wire::kHeaderSize, whole.size() - 3}) {
        RawPeer peer = fault.connect(GetParam());
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(sendRaw(peer.fd(), whole.substr(0, cut))) << cut;
        peer.close();
        EXPECT_TRUE(fault.survives()) << "cut at " << cut;
    }
    // A header that promises more data than ever comes, then the end.
    RawPeer peer = fault.connect(GetParam());
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(sendRaw(peer.fd(), headerBytes(wire::kKindCall, 1, 1, 60000, 0) + "abc"));
    peer.close();
    EXPECT_TRUE(fault.survives());
}

TEST_P(StreamFaults, AMessageInTinyWritesIsAnsweredWhole) {
    RawPeer peer = fault.connect(GetParam());
    ASSERT_TRUE(peer.connected());
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}}) {
        std::string bytes = queryBytes(static_cast<uint32_t>(chunk)) +
                            callWithStringPastTheData(static_cast<uint32_t>(100 + chunk));
        ASSERT_TRUE(sendInChunks(peer.fd(), bytes, chunk));
        wire::Message reply;
        ASSERT_EQ(STATUS_OK, peer.read(&reply)) << chunk;
        EXPECT_EQ(chunk, reply.header.callId);
        ASSERT_EQ(STATUS_OK, static_cast<status_t>(reply.header.code));
        String16 name;
        ASSERT_EQ(STATUS_OK, reply.data.readString16(&name));
        EXPECT_EQ(GetParam() == Target::Manager ? String16(kServiceManagerInterface)
                                                : String16(demo::kEchoInterface),
                  name);
        ASSERT_EQ(STATUS_OK, peer.read(&reply)) << chunk;
        EXPECT_EQ(100 + chunk, reply.header.callId);
        EXPECT_EQ(STATUS_BAD_VALUE, static_cast<status_t>(reply.header.code));
    }
    peer.close();
    EXPECT_TRUE(fault.survives());
}

// The one test of an unframeable stream, for the host and the manager alike.
TEST_P(StreamFaults, UnframeableHeadersDropOnlyThatConnection) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"unknown kind", headerBytes(0x4B4E554A, 1, 1, 0, 0)},
        {"size past any limit", headerBytes(wire::kKindCall, 1, 1, 0xFFFFFFFF, 0)},
        {"fd count past the kernel's", headerBytes(wire::kKindCall, 1, 1, 0, 254)},
    };
    RawPeer bystander = fault.connect(GetParam());
    ASSERT_TRUE(bystander.connected());
    for (const auto& [what, bytes] : cases) {
        RawPeer peer = fault.connect(GetParam());
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(sendRaw(peer.fd(), bytes)) << what;
        EXPECT_TRUE(peerCloses(peer.fd())) << what;
        // A connection that was open all along is still answered.
        EXPECT_TRUE(bystander.answersQuery()) << what;
    }
    bystander.close();
    EXPECT_TRUE(fault.survives());
}

INSTANTIATE_TEST_SUITE_P(Faults, StreamFaults, ::testing::Values(Target::Manager, Target::Service),
                         [](const auto& test) { return std::string(targetName(test.param)); });

}  // namespace
