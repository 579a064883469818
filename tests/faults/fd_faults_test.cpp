// Fds where they do not belong, sent to the manager and to a service: a declared
// count that differs from the fds received, fds on a call that takes none, floods
// of 253 fds per message, and a receiver so near its fd limit that the kernel
// truncates the control data. Each fd that arrived must be closed again, the
// message dropped (not the process), and others still served.
#include <gtest/gtest.h>

#include "fault_fixture.h"
#include "platform/manager_protocol.h"

using namespace platform;
using namespace orvex::test;

namespace {

class FdFaults : public ::testing::TestWithParam<Target> {
  protected:
    void SetUp() override { ASSERT_TRUE(fault.ready) << fault.platform.managerLog(); }
    FaultPlatform fault;
};

std::string query(uint32_t callId, uint32_t fdCount) {
    return headerBytes(wire::kKindCall, INTERFACE_QUERY_CODE, callId, 0, fdCount);
}

status_t replyStatus(RawPeer& peer, uint32_t callId) {
    wire::Message reply;
    status_t status = peer.read(&reply);
    if (status != STATUS_OK)
        return status;
    EXPECT_EQ(callId, reply.header.callId);
    EXPECT_EQ(0u, reply.header.fdCount) << "fds sent back";
    return static_cast<status_t>(reply.header.code);
}

// What a call with more fds than it takes gets: a service answers it, the manager
// (whose calls carry one fd at most) refuses it.
status_t refusedOrOk(Target target) {
    return target == Target::Manager ? STATUS_BAD_VALUE : STATUS_OK;
}

TEST_P(FdFaults, ADeclaredCountThatDiffersFromTheFdsReceivedDropsTheMessage) {
    RawPeer peer = fault.connect(GetParam());
    ASSERT_TRUE(peer.connected());
    {
        std::vector<UniqueFd> fds = openDevNull(3);
        // Says two, sends one; says none, sends three; says three, sends none.
        ASSERT_TRUE(sendRaw(peer.fd(), query(1, 2), {fds[0].get()}));
        EXPECT_EQ(STATUS_BAD_VALUE, replyStatus(peer, 1));
        ASSERT_TRUE(sendRaw(peer.fd(), query(2, 0), rawFds(fds)));
        EXPECT_EQ(STATUS_BAD_VALUE, replyStatus(peer, 2));
        ASSERT_TRUE(sendRaw(peer.fd(), query(3, 3)));
        EXPECT_EQ(STATUS_BAD_VALUE, replyStatus(peer, 3));
    }
    // The same connection goes on with a well-formed call.
    ASSERT_TRUE(sendRaw(peer.fd(), query(4, 0)));
    EXPECT_EQ(STATUS_OK, replyStatus(peer, 4));
    peer.close();
    EXPECT_TRUE(fault.survives());
}

TEST_P(FdFaults, FdsOnACallThatTakesNoneAreClosed) {
    RawPeer peer = fault.connect(GetParam());
    ASSERT_TRUE(peer.connected());
    for (uint32_t round = 1; round <= 5; ++round) {
        std::vector<UniqueFd> fds = openDevNull(4);
        ASSERT_TRUE(sendRaw(peer.fd(), query(round, 4), rawFds(fds)));
        // A service answers (the query needs no items) and closes the fds it did not
        // take; the manager, whose calls carry one fd at most, refuses the call.
        EXPECT_EQ(refusedOrOk(GetParam()), replyStatus(peer, round));
    }
    peer.close();
    EXPECT_TRUE(fault.survives());
}

TEST_P(FdFaults, AFloodOf253FdsPerSendIsClosedAsItComes) {
    RawPeer peer = fault.connect(GetParam());
    ASSERT_TRUE(peer.connected());
    std::vector<UniqueFd> fds = openDevNull(wire::kMaxFds);
    const long rssBefore = peakRssKib(fault.pidOf(GetParam()));
    constexpr uint32_t kSends = 40;  // 10,120 fds in all
    for (uint32_t round = 1; round <= kSends; ++round) {
        ASSERT_TRUE(sendRaw(peer.fd(), query(round, wire::kMaxFds), rawFds(fds))) << round;
        ASSERT_EQ(refusedOrOk(GetParam()), replyStatus(peer, round)) << round;
        // Every round closes what it brought: the count never builds up.
        EXPECT_LT(openFdCount(fault.pidOf(GetParam())), 2 * wire::kMaxFds) << round;
    }
    peer.close();
    EXPECT_TRUE(fault.survives());
    // The flood does not grow the receiver's memory by much (well under 10,120 fds'
    // worth of anything held).
    EXPECT_LT(peakRssKib(fault.pidOf(GetParam())) - rssBefore, 8 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Faults, FdFaults, ::testing::Values(Target::Manager, Target::Service),
                         [](const auto& test) { return std::string(targetName(test.param)); });

// The receiver started under `prlimit --nofile=N:N`, with fewer free fds than a
// message carries: the kernel installs what fits and flags MSG_CTRUNC. The message
// must be refused and the fds that did arrive closed; the process goes on.
constexpr int kFdLimit = 48;

std::vector<std::string> underFdLimit() {
    return {"prlimit", "--nofile=" + std::to_string(kFdLimit) + ":" + std::to_string(kFdLimit)};
}

bool havePrlimit() {
    return fileExists("/usr/bin/prlimit") || fileExists("/bin/prlimit");
}

void overflowControlData(const FaultPlatform& fault, Target target, pid_t pid) {
    const int baseline = settledFdCount(pid);
    ASSERT_GT(baseline, 0);
    ASSERT_LT(baseline, kFdLimit - 4) << "no room left for a connection";
    RawPeer peer = fault.connect(target);
    ASSERT_TRUE(peer.connected());
    std::vector<UniqueFd> fds = openDevNull(wire::kMaxFds);
    for (uint32_t round = 1; round <= 5; ++round) {
        ASSERT_TRUE(sendRaw(peer.fd(), query(round, wire::kMaxFds), rawFds(fds)));
        EXPECT_EQ(STATUS_BAD_VALUE, replyStatus(peer, round)) << round;
    }
    // The same connection is answered once a message fits.
    ASSERT_TRUE(sendRaw(peer.fd(), query(10, 1), {fds[0].get()}));
    EXPECT_EQ(STATUS_OK, replyStatus(peer, 10));
    peer.close();
    int seen = 0;
    EXPECT_TRUE(fdCountReturnsTo(pid, baseline, &seen)) << seen << " fds, baseline " << baseline;
    EXPECT_TRUE(fault.platform.echoServed());
}

TEST(NearFdLimit, TheManagerDropsATruncatedMessageNotItself) {
    if (!havePrlimit())
        GTEST_SKIP() << "prlimit (util-linux) is not installed";
    FaultPlatform fault;
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    // Restarted under the limit on the same socket; the host registers again by itself.
    fault.platform.killManager();
    std::vector<std::string> argv = underFdLimit();
    argv.insert(argv.end(), {servicemanagerBinary(), "--socket", fault.platform.socketPath()});
    ChildOptions options;
    options.stderrPath = fault.platform.directory() + "/limited-manager.log";
    Child limited(argv, {}, options);
    ASSERT_TRUE(limited.started());
    ASSERT_TRUE(waitUntil([&] { return socketAccepts(fault.platform.socketPath()); }));
    ASSERT_TRUE(fault.platform.waitForService("echo"));
    overflowControlData(fault, Target::Manager, limited.pid());
    EXPECT_TRUE(limited.running());
}

TEST(NearFdLimit, AServiceHostDropsATruncatedMessageNotItself) {
    if (!havePrlimit())
        GTEST_SKIP() << "prlimit (util-linux) is not installed";
    FaultPlatform fault({}, underFdLimit());
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    overflowControlData(fault, Target::Service, fault.host->pid());
    EXPECT_TRUE(fault.host->running());
    EXPECT_TRUE(fault.survives());
}

}  // namespace
