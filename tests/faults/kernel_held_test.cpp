// What the kernel holds for a peer that never reads counts against that peer: fds in
// flight to it stay bounded; a host whose peers do not read is never frozen and never
// loses its names; registrations and watchers go with their process.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "echo_service.h"
#include "fault_fixture.h"
#include "manager_codec.h"
#include "message_writer.h"
#include "platform/manager_protocol.h"
#include "settings_service.h"

using namespace platform;
using namespace orvex::test;

namespace {

Parcel withToken(const char* interfaceName) {
    Parcel data;
    (void)data.writeInterfaceToken(String16(interfaceName));
    return data;
}

TEST(KernelHeld, FdsEchoedToACallerThatNeverReadsStayBounded) {
    FaultPlatform fault;
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    RawPeer caller = fault.connect(Target::Service);
    // 40 calls of 253 new files each, echoed back, none read until all are sent:
    // the host sends a caller only so many fds it has not read, and refuses the rest.
    constexpr int kCalls = 40;
    for (int call = 0; call < kCalls; ++call) {
        Parcel data = withToken(demo::kEchoInterface);
        for (size_t i = 0; i < wire::kMaxFds; ++i)
            ASSERT_EQ(STATUS_OK, data.writeObjectFd(UniqueFd(eventfd(0, EFD_CLOEXEC))));
        ASSERT_EQ(STATUS_OK, caller.send(demo::kEchoCode, data));
    }
    EXPECT_TRUE(fault.platform.echoServed(11));
    // Replies are read only once the host has read every call (the caller's socket
    // holds nothing unread) and answered it (it holds none of their fds any more):
    // the lookup above is served on another connection, maybe by another thread.
    for (int i = 0; i < 5000 && wire::unreadByPeer(caller.fd()) != 0; ++i)
        usleep(1000);
    EXPECT_TRUE(fdCountReturnsTo(fault.host->pid(), fault.hostFds + 1));
    // What was in flight to the caller is what it now reads: 10,120 fds without a
    // bound, two replies' worth (506) with it; the rest refused.
    size_t fds = 0;
    for (int call = 0; call < kCalls; ++call) {
        wire::Message reply;
        ASSERT_EQ(STATUS_OK, caller.read(&reply));
        fds += reply.data.objectFds().size();
    }
    EXPECT_LE(fds, 2 * wire::kMaxFds);
    caller.close();
    EXPECT_TRUE(fault.survives());
}

TEST(KernelHeld, ListenersThatNeverReadHoldUpNoPutAndNoName) {
    TestPlatform platform({"--peer-timeout-ms", "1000"});
    ASSERT_TRUE(platform.ready());
    Child& host = platform.startHost({demoServicesBinary()});
    ASSERT_TRUE(host.started() && platform.waitForService("settings"));
    RawPeer manager(platform.socketPath());
    UniqueFd connection;
    ASSERT_EQ(STATUS_OK, manager.find("settings", &connection));
    RawPeer settings(std::move(connection));
    std::vector<UniqueFd> unread;
    for (int i = 0; i < 2; ++i) {
        int ends[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
        const int small = 1;  // the kernel's least: a notice or two fills it
        ASSERT_EQ(0, setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)));
        unread.emplace_back(ends[0]);
        Parcel listen = withToken(demo::kSettingsInterface);
        ASSERT_EQ(STATUS_OK, listen.writeObjectFd(UniqueFd(ends[1])));
        ASSERT_EQ(STATUS_OK, settings.call(demo::kSettingsListen, listen));
    }
    // Puts from four callers at once, each telling the listeners.
    std::vector<RawPeer> putters;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(STATUS_OK, manager.find("settings", &connection));
        putters.emplace_back(std::move(connection));
        for (int k = 0; k < 50; ++k) {
            Parcel put = withToken(demo::kSettingsInterface);
            (void)put.writeString16(String16("key"));
            (void)put.writeString16(String16(std::string(200, 'v').c_str()));
            ASSERT_EQ(STATUS_OK, putters.back().send(demo::kSettingsPut, put));
        }
    }
    for (RawPeer& putter : putters)
        EXPECT_TRUE(putter.answersQuery());
    EXPECT_TRUE(platform.echoServed(12));
    // Past the manager's peer timeout the host still holds its names.
    usleep(1500 * 1000);
    const std::vector<std::string> names = platform.listNames();
    EXPECT_EQ(3u, names.size()) << platform.managerLog();
    EXPECT_EQ(std::string::npos, platform.managerLog().find("removed")) << platform.managerLog();
}

TEST(KernelHeld, AListenerGoesWithTheProcessThatPassedItInWhereverItLeads) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    Child& host = platform.startHost({demoServicesBinary()});
    ASSERT_TRUE(host.started() && platform.waitForService("settings"));
    const int baseline = settledFdCount(host.pid());
    // A listener whose connection leads back to settings itself: it never hangs up.
    Child passer(std::function<int()>([&] {
        RawPeer manager(platform.socketPath());
        UniqueFd first, second;
        if (manager.find("settings", &first) != STATUS_OK ||
            manager.find("settings", &second) != STATUS_OK)
            return 1;
        Parcel listen = withToken(demo::kSettingsInterface);
        (void)listen.writeObjectFd(std::move(second));
        return RawPeer(std::move(first)).call(demo::kSettingsListen, listen) == STATUS_OK ? 0 : 1;
    }));
    EXPECT_EQ(std::optional<int>(0), passer.wait());
    int seen = 0;
    EXPECT_TRUE(fdCountReturnsTo(host.pid(), baseline, &seen)) << seen << " vs " << baseline;
}

TEST(KernelHeld, AHostThatTakesNoConnectionsKeepsItsNameAndGetsNoMoreThanItsQueue) {
    TestPlatform platform({"--max-handovers-per-host", "4", "--peer-timeout-ms", "500"});
    ASSERT_TRUE(platform.ready());
    // The registrant keeps the end it hands the manager and gives it a large send
    // buffer: the kernel would then hold hundreds of hand-overs for it.
    int ends[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
    UniqueFd neverRead(ends[1]);
    UniqueFd kept(dup(ends[0]));
    const int large = 16 << 20;
    (void)setsockopt(kept.get(), SOL_SOCKET, SO_SNDBUF, &large, sizeof(large));
    RawPeer host(platform.socketPath());
    Parcel add;
    ASSERT_EQ(STATUS_OK, manager_codec::writeAddRequest(&add, String16("stuck"), UniqueFd(ends[0]),
                                                        String16(kRawInterface)));
    ASSERT_EQ(STATUS_OK, host.call(kManagerAdd, add));
    RawPeer client(platform.socketPath());
    int taken = 0;
    for (int i = 0; i < 200; ++i) {
        UniqueFd connection;
        const status_t status = client.find("stuck", &connection);
        ASSERT_TRUE(status == STATUS_OK || status == STATUS_BUSY) << status;
        taken += status == STATUS_OK ? 1 : 0;
    }
    EXPECT_EQ(4, taken);
    // Slow is not gone: past the peer timeout its name is there, answered busy.
    usleep(1000 * 1000);
    UniqueFd connection;
    EXPECT_EQ(STATUS_BUSY, client.find("stuck", &connection));
    // Its own hang-up takes the name.
    neverRead.reset();
    kept.reset();
    EXPECT_TRUE(platform.waitForServiceGone("stuck"));
}

// A process registers two names with the two ends of one pair and watches the
// registry with the two ends of another, then ends: nobody but the manager holds
// any of the ends, so only the watch on the process can free them.
class ProcessWatch : public ::testing::TestWithParam<bool> {};

TEST_P(ProcessWatch, RegistrationsAndWatchesGoWithTheirProcess) {
    std::vector<std::string> args;
    if (GetParam())
        args.push_back("--poll-processes");
    FaultPlatform fault(args);
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    // One process registers, another only watches: each is freed by its own watch.
    auto endsHandedIn = [&](bool watching) {
        Child child(std::function<int()>([&] {
            RawPeer peer(fault.platform.socketPath());
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                return 1;
            for (int i = 0; i < 2; ++i) {
                Parcel request;
                const status_t written = watching
                                             ? manager_codec::writeWatchRequest(
                                                   &request, String16("*"), UniqueFd(ends[i]))
                                             : manager_codec::writeAddRequest(
                                                   &request, String16(i == 0 ? "left" : "right"),
                                                   UniqueFd(ends[i]), String16(kRawInterface));
                if (written != STATUS_OK ||
                    peer.call(watching ? kManagerWatch : kManagerAdd, request) != STATUS_OK)
                    return 1;
            }
            return 0;
        }));
        return child.wait();
    };
    EXPECT_EQ(std::optional<int>(0), endsHandedIn(false));
    EXPECT_EQ(std::optional<int>(0), endsHandedIn(true));
    EXPECT_TRUE(fault.platform.waitForServiceGone("left"));
    EXPECT_TRUE(fault.platform.waitForServiceGone("right"));
    EXPECT_TRUE(fault.survives()) << fault.platform.managerLog();
}

INSTANTIATE_TEST_SUITE_P(Watches, ProcessWatch, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "ByPolling" : "ByPidfd"; });

}  // namespace
