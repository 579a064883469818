// The manager's limits, each at the limit and one past it, and slow readers. Other
// uids served while one is at its per-uid limits: tests/faults/uid_faults_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/manager_protocol.h"
#include "test_support.h"

using namespace platform;
using namespace orvex::test;

namespace {

// Whether the manager closed `client`'s connection: a call fails as dead.
bool isDropped(RawPeer& client) {
    Parcel reply;
    return client.call(INTERFACE_QUERY_CODE, Parcel(), &reply, 5000) == STATUS_DEAD_OBJECT;
}

TEST(ManagerLimits, TotalNamesAtTheLimitAndOnePast) {
    TestPlatform platform({"--max-names", "3"});
    ASSERT_TRUE(platform.ready());
    RawPeer client(platform.socketPath());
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

TEST(ManagerLimits, NamesPerUidAtTheLimitAndOnePast) {
    TestPlatform platform({"--max-names-per-uid", "2"});
    ASSERT_TRUE(platform.ready());
    RawPeer client(platform.socketPath());
    UniqueFd a, b, c;
    ASSERT_EQ(STATUS_OK, client.add("a", &a));
    ASSERT_EQ(STATUS_OK, client.add("b", &b));
    EXPECT_EQ(STATUS_LIMIT_REACHED, client.add("c", &c));
}

TEST(ManagerLimits, ConnectionsAtTheLimitAndOnePast) {
    TestPlatform platform({"--max-connections", "3"});
    ASSERT_TRUE(platform.ready());
    // One after the other, so each is accepted (and the platform's own readiness
    // probe is gone) before the next arrives.
    auto first = std::make_unique<RawPeer>(platform.socketPath());
    ASSERT_TRUE(first->answersQuery());
    RawPeer second(platform.socketPath());
    ASSERT_TRUE(second.answersQuery());
    RawPeer third(platform.socketPath());
    ASSERT_TRUE(third.answersQuery());
    RawPeer fourth(platform.socketPath());
    EXPECT_TRUE(isDropped(fourth));
    EXPECT_NE(std::string::npos, platform.managerLog().find("refused a connection"));
    // A slot that is freed is given to the next client.
    first.reset();
    EXPECT_TRUE(waitUntil([&] {
        RawPeer next(platform.socketPath());
        return next.answersQuery();
    }));
    EXPECT_TRUE(second.answersQuery());
}

TEST(ManagerLimits, ConnectionsPerUidAtTheLimitAndOnePast) {
    TestPlatform platform({"--max-connections-per-uid", "2"});
    ASSERT_TRUE(platform.ready());
    RawPeer first(platform.socketPath());
    ASSERT_TRUE(first.answersQuery());
    RawPeer second(platform.socketPath());
    ASSERT_TRUE(second.answersQuery());
    RawPeer third(platform.socketPath());
    EXPECT_TRUE(isDropped(third));
    EXPECT_TRUE(first.answersQuery());
}

TEST(ManagerLimits, AClientThatStopsReadingCostsOneReplyAndIsDroppedAfterTheTimeout) {
    TestPlatform platform({"--max-queued-bytes", "65536", "--peer-timeout-ms", "300"});
    ASSERT_TRUE(platform.ready());
    RawPeer registrar(platform.socketPath());
    std::vector<UniqueFd> held(40);
    for (size_t i = 0; i < held.size(); ++i) {
        std::string name = std::string(100, 'n') + std::to_string(i);
        ASSERT_EQ(STATUS_OK, registrar.add(name, &held[i]));
    }
    const long rssBefore = peakRssKib(platform.managerPid());
    // Every LIST reply is about 9 KB; ask for many and never read one. The manager
    // reads no request past the first unsent reply, so the socket fills instead.
    RawPeer slow(platform.socketPath());
    ASSERT_TRUE(slow.connected());
    int flags = fcntl(slow.fd(), F_GETFL);
    ASSERT_EQ(0, fcntl(slow.fd(), F_SETFL, flags | O_NONBLOCK));
    Parcel request = managerRequest();
    int sent = 0;
    while (sent < 20000 && slow.send(kManagerList, request) == STATUS_OK)
        ++sent;
    EXPECT_LT(sent, 20000);
    // Others are served meanwhile, the registrations included.
    RawPeer other(platform.socketPath());
    EXPECT_EQ(held.size(), other.list().size());
    // Past the timeout the reader that made no progress is dropped.
    EXPECT_TRUE(waitUntil([&] {
        return platform.managerLog().find("stopped reading") != std::string::npos;
    })) << platform.managerLog();
    EXPECT_TRUE(peerCloses(slow.fd()));
    EXPECT_LT(peakRssKib(platform.managerPid()) - rssBefore, 2048);
}

}  // namespace

namespace {

TEST(ManagerLimits, QueuedBytesBoundNeverRefusesOneFullListing) {
    // With the smallest bound, a reply listing every name at the longest length
    // still goes out: the bound never drops a client that reads its replies.
    TestPlatform platform({"--max-queued-bytes", "1", "--max-names", "4"});
    ASSERT_TRUE(platform.ready());
    RawPeer client(platform.socketPath());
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
