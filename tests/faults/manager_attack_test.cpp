// What one unprivileged local user can try on the manager: run it out of fds, make
// it hold fds for hosts and clients that do not read, send one-way lookups, hand
// in sockets that are not a pair of its own, leave a message half sent with its own
// connection inside, fill the connection table, replace a name, or register names
// whose host never answers. Each scenario ends with the manager's fds back at their
// baseline and a bystander served.
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "fault_fixture.h"
#include "manager_codec.h"
#include "platform/manager_protocol.h"

using namespace platform;
using namespace orvex::test;

namespace {

// CPU time (user and system, in clock ticks) `pid` has used.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// ADD `name` with `registration` as its connection, written by hand.
status_t addWith(RawPeer& peer, const char* name, UniqueFd registration) {
    Parcel data;
    EXPECT_EQ(STATUS_OK,
              manager_codec::writeAddRequest(&data, String16(name), std::move(registration),
                                             String16(kRawInterface)));
    return peer.call(kManagerAdd, data);
}

TEST(ManagerAttacks, AtTheFdLimitItRestsInsteadOfSpinningAndRecovers) {
    FaultPlatform fault;
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    const pid_t manager = fault.platform.managerPid();
    // A lower limit set from outside: the manager's own bounds no longer keep it off.
    const int limit = fault.managerFds + 8;
    ASSERT_EQ(0, runProcess({"prlimit", "--pid", std::to_string(manager),
                             "--nofile=" + std::to_string(limit)})
                     .status);
    RawPeer bystander(fault.platform.socketPath());
    ASSERT_TRUE(bystander.answersQuery());
    std::vector<RawPeer> flood;
    for (int i = 0; i < 40; ++i)
        flood.emplace_back(fault.platform.socketPath());
    ASSERT_TRUE(waitUntil([&] {
        return fault.platform.managerLog().find("out of file descriptors") != std::string::npos;
    }));
    const long before = cpuTicks(manager);
    // Those already connected are served meanwhile; the loop rests between tries.
    EXPECT_TRUE(bystander.answersQuery());
    usleep(1000 * 1000);
    EXPECT_LT(cpuTicks(manager) - before, 20) << "the manager spins";
    EXPECT_EQ(1u, count(fault.platform.managerLog(), "out of file descriptors"));
    flood.clear();
    bystander.close();
    EXPECT_TRUE(fault.survives());
}

TEST(ManagerAttacks, OneWayLookupsAreRefusedBeforeAnyWork) {
    FaultPlatform fault;
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    RawPeer peer = fault.connect(Target::Manager);
    Parcel find;
    ASSERT_EQ(STATUS_OK, manager_codec::writeFindRequest(&find, String16("echo")));
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(STATUS_OK, peer.send(kManagerFind, find, FLAG_ONEWAY));
    // All of them read, none made a hand-over: the host's fds never moved.
    EXPECT_TRUE(peer.answersQuery());
    EXPECT_EQ(fault.hostFds, openFdCount(fault.host->pid()));
    peer.close();
    EXPECT_TRUE(fault.survives());
}

TEST(ManagerAttacks, OnlyAPairOfTheRegistrantsOwnIsARegistration) {
    FaultPlatform fault;
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    {
        RawPeer peer = fault.connect(Target::Manager);
        RawPeer other = fault.connect(Target::Service);  // a pair the manager made
        int datagrams[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagrams));
        UniqueFd keep(datagrams[1]);
        TempDir dir;
        EXPECT_EQ(STATUS_BAD_VALUE, addWith(peer, "listening", bindUnix(dir.path("l"))));
        EXPECT_EQ(STATUS_BAD_VALUE, addWith(peer, "datagram", UniqueFd(datagrams[0])));
        EXPECT_EQ(STATUS_BAD_VALUE,
                  addWith(peer, "udp", UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))));
        EXPECT_EQ(STATUS_BAD_VALUE, addWith(peer, "event", UniqueFd(eventfd(0, EFD_CLOEXEC))));
        EXPECT_EQ(STATUS_BAD_VALUE, addWith(peer, "itself", UniqueFd(dup(peer.fd()))));
        EXPECT_EQ(STATUS_BAD_VALUE, addWith(peer, "another", UniqueFd(dup(other.fd()))));
    }
    // Both ends of one pair handed in: the names still go with their registrant.
    Child registrant(std::function<int()>([&] {
        RawPeer peer(fault.platform.socketPath());
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return 1;
        return addWith(peer, "left", UniqueFd(ends[0])) == STATUS_OK &&
                       addWith(peer, "right", UniqueFd(ends[1])) == STATUS_OK
                   ? 0
                   : 1;
    }));
    EXPECT_EQ(std::optional<int>(0), registrant.wait());
    EXPECT_TRUE(fault.platform.waitForServiceGone("left"));
    EXPECT_TRUE(fault.platform.waitForServiceGone("right"));
    EXPECT_TRUE(fault.survives());
}

TEST(ManagerAttacks, AMessageLeftHalfSentWithItsOwnConnectionInsideIsDropped) {
    FaultPlatform fault({"--peer-timeout-ms", "300"});
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    for (int i = 0; i < 10; ++i) {
        RawPeer peer = fault.connect(Target::Manager);
        UniqueFd itself(dup(peer.fd()));
        const std::string torn =
            headerBytes(wire::kKindCall, INTERFACE_QUERY_CODE, 1, 100, 1) + std::string(10, 'x');
        ASSERT_TRUE(sendRaw(peer.fd(), torn, {itself.get()}));
    }
    EXPECT_TRUE(waitUntil([&] {
        return count(fault.platform.managerLog(), "left a message unfinished") == 10;
    })) << fault.platform.managerLog();
    EXPECT_TRUE(fault.survives());
}

TEST(ManagerAttacks, OtherUidsCannotFillTheTableBeforeRoot) {
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to run peers as other uids";
    TestPlatform platform({"--max-connections", "64", "--max-connections-per-uid", "40"});
    ASSERT_TRUE(platform.ready());
    // 64 connections, a sixteenth kept for root: other uids together get 60.
    auto connectAs = [&](uint32_t uid) {
        ChildOptions options;
        options.uid = uid;
        options.gid = uid;
        options.stdoutPath = platform.directory() + "/connect-" + std::to_string(uid);
        Child& peer =
            platform.startHost({testPeerBinary(), platform.socketPath(), "connect", "40"}, options);
        EXPECT_TRUE(peer.started()) << peer.failure();
        std::string line;
        waitUntil([&] { return !(line = readFile(options.stdoutPath)).empty(); });
        return line;
    };
    EXPECT_EQ("served 40\n", connectAs(kNobodyId));
    EXPECT_EQ("served 20\n", connectAs(kNobodyId - 1));
    RunResult list = platform.runOrvex({"list"});
    EXPECT_EQ(0, list.status) << list.err;
}

TEST(ManagerAttacks, AReplacedHostGivesTheNameUpAndSaysSo) {
    FaultPlatform fault;
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    RawPeer root = fault.connect(Target::Manager);
    UniqueFd registration;
    ASSERT_EQ(STATUS_OK, root.add("echo", &registration, /*replace=*/true));
    const std::string hostLog = fault.platform.directory() + "/host-0.log";
    EXPECT_TRUE(waitUntil([&] {
        return readFile(hostLog).find("taken over") != std::string::npos;
    })) << readFile(hostLog);
    // It does not come back for the name: a lookup keeps reaching the new holder.
    usleep(300 * 1000);
    EXPECT_EQ(1u, count(fault.platform.managerLog(), "added echo"));
    UniqueFd client;
    ASSERT_EQ(STATUS_OK, root.find("echo", &client));
    wire::Message connect;
    EXPECT_EQ(STATUS_OK, RawPeer(std::move(registration)).read(&connect));
}

TEST(ManagerAttacks, ListingNeverWaitsOnHostsThatDoNotAnswer) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    RawPeer squatter(platform.socketPath());
    std::vector<UniqueFd> silent(3);
    for (size_t i = 0; i < silent.size(); ++i)
        ASSERT_EQ(STATUS_OK, squatter.add("silent" + std::to_string(i), &silent[i]));
    // Each host would take the whole call timeout to answer a query it never reads.
    RunResult list = platform.runOrvex({"list"}, 5000);
    EXPECT_FALSE(list.timedOut);
    EXPECT_EQ(0, list.status);
    EXPECT_EQ(
        "Found 3 services:\n0\tsilent0: [orvex.test.IRaw]\n1\tsilent1: [orvex.test.IRaw]\n"
        "2\tsilent2: [orvex.test.IRaw]\n",
        list.out);
}

}  // namespace
