// What one local user can try on a service host: fill its connection table with
// clones, pin its memory with replies it never reads on many connections, or hand
// the host its own connection inside a call while its replies are backed up. Each
// scenario ends with the host's fds back at their baseline and a bystander served.
#include <grp.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "echo_service.h"
#include "fault_fixture.h"
#include "platform_codes.h"

using namespace platform;
using namespace orvex::test;

namespace {

bool becomeNobody() {
    return setgroups(0, nullptr) == 0 && setresgid(kNobodyId, kNobodyId, kNobodyId) == 0 &&
           setresuid(kNobodyId, kNobodyId, kNobodyId) == 0;
}

// An empty file another uid may write.
void writableByAnyone(const std::string& path) {
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file);
    fclose(file);
    ASSERT_EQ(0, chmod(path.c_str(), 0666));
}

// Whether the peer of `fd` has left bytes of ours unread for a while (SIOCOUTQ:
// what the receiver has not consumed yet).
bool hostStoppedReading(int fd) {
    int unread = 0;
    for (int i = 0; i < 5; ++i) {
        usleep(50 * 1000);
        int now = 0;
        if (ioctl(fd, SIOCOUTQ, &now) != 0 || now == 0 || (i > 0 && now != unread))
            return false;
        unread = now;
    }
    return true;
}

// An echo call whose reply is about `bytes` long.
Parcel bigEcho(size_t bytes) {
    Parcel data;
    (void)data.writeInterfaceToken(String16(demo::kEchoInterface));
    std::u16string text(bytes / 2, u'x');
    (void)data.writeString16(String16(text.data(), text.size()));
    return data;
}

TEST(HostAttacks, ClonesFromOneUidCannotFillTheHostsTable) {
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to run the attacker as another uid";
    FaultPlatform fault;
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    const std::string report = fault.platform.directory() + "/clones";
    writableByAnyone(report);
    Child attacker([&] {
        if (!becomeNobody())
            return 3;
        RawPeer peer = fault.connect(Target::Service);
        std::vector<UniqueFd> held;
        int refused = 0;
        for (int i = 0; i < 1500; ++i) {
            Parcel reply;
            UniqueFd clone;
            if (peer.call(kCloneCode, Parcel(), &reply) == STATUS_OK &&
                reply.takeObjectFd(&clone) == STATUS_OK)
                held.push_back(std::move(clone));
            else
                ++refused;
        }
        FILE* out = fopen(report.c_str(), "w");
        fprintf(out, "%zu %d\n", held.size(), refused);
        fclose(out);
        pause();
        return 0;
    });
    std::string counts;
    ASSERT_TRUE(waitUntil([&] { return !(counts = readFile(report)).empty(); }));
    size_t held = 0;
    int refused = 0;
    ASSERT_EQ(2, sscanf(counts.c_str(), "%zu %d", &held, &refused));
    EXPECT_GT(refused, 0) << "one uid took " << held << " connections";
    // Root is served while the table holds all that uid may have.
    EXPECT_TRUE(fault.platform.echoServed(11));
    attacker.signal(SIGKILL);
    attacker.wait();
    EXPECT_TRUE(fault.survives());
}

TEST(HostAttacks, RepliesNobodyReadsOnManyConnectionsStayWithinTheUidsBudget) {
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to run the attacker as another uid";
    FaultPlatform fault;
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    const long rssBefore = peakRssKib(fault.host->pid());
    const std::string report = fault.platform.directory() + "/dropped";
    writableByAnyone(report);
    Child attacker([&] {
        if (!becomeNobody())
            return 3;
        // Three 1 MiB replies nobody reads on each of 24 connections: more than the
        // kernel's buffer takes, so the host would queue a MiB or so for each.
        std::vector<RawPeer> peers;
        for (int i = 0; i < 24; ++i) {
            peers.push_back(fault.connect(Target::Service));
            for (int k = 0; k < 3; ++k)
                (void)peers.back().send(demo::kEchoCode, bigEcho(1u << 20));
        }
        usleep(500 * 1000);
        int dropped = 0;
        for (RawPeer& peer : peers)
            dropped += peerCloses(peer.fd(), 100) ? 1 : 0;
        FILE* out = fopen(report.c_str(), "w");
        fprintf(out, "%d\n", dropped);
        fclose(out);
        pause();
        return 0;
    });
    std::string dropped;
    ASSERT_TRUE(waitUntil([&] { return !(dropped = readFile(report)).empty(); }));
    EXPECT_GT(std::atoi(dropped.c_str()), 0);
    EXPECT_TRUE(fault.platform.echoServed(12));
#ifndef __SANITIZE_ADDRESS__  // its quarantine keeps freed memory resident
    EXPECT_LT(peakRssKib(fault.host->pid()) - rssBefore, 48 * 1024);
#else
    (void)rssBefore;
#endif
    attacker.signal(SIGKILL);
    attacker.wait();
    EXPECT_TRUE(fault.survives());
}

TEST(HostAttacks, ACallerThatHandsTheHostItsOwnConnectionIsDroppedAfterTheTimeout) {
    // A shorter timeout than the default 10 s, still long enough for the five
    // callers below to be set up before the first is dropped.
    FaultPlatform fault({}, {}, {"--peer-timeout-ms", "5000"});
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    for (int i = 0; i < 5; ++i) {
        RawPeer peer = fault.connect(Target::Service);
        // Replies back up first: large calls until the host leaves one unread (it
        // reads a caller no further while its replies are backed up)...
        for (int k = 0; k < 8 && !hostStoppedReading(peer.fd()); ++k)
            ASSERT_EQ(STATUS_OK, peer.send(demo::kEchoCode, bigEcho(1u << 20)));
        ASSERT_TRUE(hostStoppedReading(peer.fd()));
        // ...so the call that carries the caller's own end stays in the socket,
        // and that end is held by nobody but the kernel once the caller closes it.
        Parcel pinning;
        (void)pinning.writeInterfaceToken(String16(demo::kEchoInterface));
        (void)pinning.writeObjectFd(UniqueFd(dup(peer.fd())));
        ASSERT_EQ(STATUS_OK, peer.send(demo::kEchoCode, pinning));
    }
    EXPECT_TRUE(fault.platform.echoServed(13));
    // Pinned for now: the host still holds the five connections.
    EXPECT_EQ(fault.hostFds + 5, settledFdCount(fault.host->pid()));
    int seen = 0;
    // The host drops a caller whose replies make no progress for 5 s (looked for
    // once a second; a loaded machine gets more time).
    EXPECT_TRUE(fdCountReturnsTo(fault.host->pid(), fault.hostFds, &seen, 40000))
        << seen << " fds, baseline " << fault.hostFds << "\n"
        << readFile(fault.platform.directory() + "/host-0.log");
    EXPECT_TRUE(fault.survives());
}

}  // namespace
