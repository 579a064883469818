// The manager's limits, each at the limit and one past it, and slow readers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>

#include "raw_client.h"
#include "test_support.h"

using namespace platform;
using namespace orvex::test;

namespace {

// Whether the manager closed `client`'s connection: a call fails as dead.
bool isDropped(RawClient& client) {
    Parcel reply;
    return client.call(INTERFACE_QUERY_CODE, Parcel(), &reply, 5000) == STATUS_DEAD_OBJECT;
}

bool isServed(RawClient& client) {
    Parcel reply;
    return client.connected() &&
           client.call(INTERFACE_QUERY_CODE, Parcel(), &reply, 5000) == STATUS_OK;
}

TEST(ManagerLimits, TotalNamesAtTheLimitAndOnePast) {
    TestPlatform platform({"--max-names", "3"});
    ASSERT_TRUE(platform.ready());
    RawClient client(platform.socketPath());
    UniqueFd a, b, c, d;
    ASSERT_EQ(STATUS_OK, client.add("a", &a));
    ASSERT_EQ(STATUS_OK, client.add("b", &b));
    ASSERT_EQ(STATUS_OK, client.add("c", &c));
    EXPECT_EQ(STATUS_LIMIT_REACHED, client.add("d", &d));
    EXPECT_NE(std::string::npos, platform.managerLog().find("refused d"));
    // Replacing needs no new slot; a freed slot can be used again.
    EXPECT_EQ(STATUS_OK, client.add("c", &c));
    a.reset();
    ASSERT_TRUE(waitUntil([&] { return client.list().size() == 2; }));
    EXPECT_EQ(STATUS_OK, client.add("d", &d));
    EXPECT_EQ((std::vector<std::string>{"b", "c", "d"}), client.list());
}

TEST(ManagerLimits, NamesPerUidAtTheLimitAndOnePastLeaveOtherUidsServed) {
    TestPlatform platform({"--max-names-per-uid", "2"});
    ASSERT_TRUE(platform.ready());
    RawClient client(platform.socketPath());
    UniqueFd a, b, c;
    ASSERT_EQ(STATUS_OK, client.add("a", &a));
    ASSERT_EQ(STATUS_OK, client.add("b", &b));
    EXPECT_EQ(STATUS_LIMIT_REACHED, client.add("c", &c));
    if (!runningAsRoot())
        return;  // the rest needs a second uid
    std::string out = platform.directory() + "/probe.out";
    ChildOptions options;
    options.uid = kNobodyId;
    options.gid = kNobodyId;
    options.stdoutPath = out;
    Child& probe =
        platform.startHost({MANAGER_PROBE_BINARY, platform.socketPath(), "add", "c"}, options);
    ASSERT_TRUE(probe.started()) << probe.failure();
    EXPECT_TRUE(platform.waitForService("c")) << platform.managerLog();
}

TEST(ManagerLimits, ConnectionsAtTheLimitAndOnePast) {
    TestPlatform platform({"--max-connections", "3"});
    ASSERT_TRUE(platform.ready());
    // One after the other, so each is accepted (and the platform's own readiness
    // probe is gone) before the next arrives.
    auto first = std::make_unique<RawClient>(platform.socketPath());
    ASSERT_TRUE(isServed(*first));
    RawClient second(platform.socketPath());
    ASSERT_TRUE(isServed(second));
    RawClient third(platform.socketPath());
    ASSERT_TRUE(isServed(third));
    RawClient fourth(platform.socketPath());
    EXPECT_TRUE(isDropped(fourth));
    EXPECT_NE(std::string::npos, platform.managerLog().find("refused a connection"));
    // A slot that is freed is given to the next client.
    first.reset();
    EXPECT_TRUE(waitUntil([&] {
        RawClient next(platform.socketPath());
        return isServed(next);
    }));
    EXPECT_TRUE(isServed(second));
}

TEST(ManagerLimits, ConnectionsPerUidAtTheLimitAndOnePast) {
    TestPlatform platform({"--max-connections-per-uid", "2"});
    ASSERT_TRUE(platform.ready());
    RawClient first(platform.socketPath());
    ASSERT_TRUE(isServed(first));
    RawClient second(platform.socketPath());
    ASSERT_TRUE(isServed(second));
    RawClient third(platform.socketPath());
    EXPECT_TRUE(isDropped(third));
    EXPECT_TRUE(isServed(first));
    if (!runningAsRoot())
        return;  // the rest needs a second uid
    // Another uid still gets in while this one is at its limit.
    std::string out = platform.directory() + "/probe.out";
    ChildOptions options;
    options.uid = kNobodyId;
    options.gid = kNobodyId;
    options.stdoutPath = out;
    Child& probe = platform.startHost(
        {MANAGER_PROBE_BINARY, platform.socketPath(), "add", "other-uid"}, options);
    ASSERT_TRUE(probe.started()) << probe.failure();
    EXPECT_TRUE(waitUntil([&] {
        std::ifstream in(out);
        std::string line;
        return std::getline(in, line) && line == "other-uid 0";
    })) << platform.managerLog();
}

TEST(ManagerLimits, AClientThatStopsReadingIsDroppedWhileOthersAreServed) {
    TestPlatform platform({"--max-queued-bytes", "65536"});
    ASSERT_TRUE(platform.ready());
    RawClient registrar(platform.socketPath());
    std::vector<UniqueFd> held(40);
    for (size_t i = 0; i < held.size(); ++i) {
        std::string name = std::string(100, 'n') + std::to_string(i);
        ASSERT_EQ(STATUS_OK, registrar.add(name, &held[i]));
    }
    // Every LIST reply is about 9 KB; ask for many and never read one.
    RawClient slow(platform.socketPath());
    ASSERT_TRUE(slow.connected());
    int flags = fcntl(slow.fd(), F_GETFL);
    ASSERT_EQ(0, fcntl(slow.fd(), F_SETFL, flags | O_NONBLOCK));
    Parcel request = managerCall();
    status_t status = STATUS_OK;
    for (int i = 0; i < 20000 && status == STATUS_OK; ++i)
        status = slow.send(kManagerList, request);
    // The manager closed the connection rather than let the replies pile up.
    EXPECT_EQ(STATUS_DEAD_OBJECT, status);
    EXPECT_NE(std::string::npos, platform.managerLog().find("stopped reading"))
        << platform.managerLog();
    // Others are served all along, including the registrations.
    RawClient other(platform.socketPath());
    EXPECT_EQ(held.size(), other.list().size());
}

}  // namespace

namespace {

TEST(ManagerLimits, QueuedBytesBoundNeverRefusesOneFullListing) {
    // With the smallest bound, a reply listing every name at the longest length
    // still goes out: the bound never drops a client that reads its replies.
    TestPlatform platform({"--max-queued-bytes", "1", "--max-names", "4"});
    ASSERT_TRUE(platform.ready());
    RawClient client(platform.socketPath());
    std::vector<UniqueFd> held(4);
    for (size_t i = 0; i < held.size(); ++i) {
        std::string name(kMaxServiceNameUnits - 1, 'q');
        ASSERT_EQ(STATUS_OK, client.add(name + std::to_string(i), &held[i]));
    }
    for (int round = 0; round < 20; ++round) {
        status_t status = STATUS_FAILED_CALL;
        ASSERT_EQ(4u, client.list(&status).size());
        ASSERT_EQ(STATUS_OK, status);
    }
}

}  // namespace
