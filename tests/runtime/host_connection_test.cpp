// The host loop seen from its connections: over-limit calls, forged hand-overs,
// callers that die mid-call, a clean stop on SIGTERM, and the options and objects
// the host refuses. (A stream that does not
// frame is in tests/faults, for the host and the manager alike.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "manager_codec.h"
#include "platform/manager_protocol.h"
#include "test_service.h"
#include "test_support.h"

namespace runtime_test {
namespace {

using namespace platform;
using namespace orvex::test;

class RawClient : public ::testing::Test {
  protected:
    void SetUp() override {
        mPath = mDir.path("service");
        const std::string path = mPath;
        mService = std::make_unique<Child>([path] { return serveTestService(path); });
        mRaw = RawPeer(mPath, 10000);
        ASSERT_TRUE(mRaw.connected());
    }

    // Sends a call on the raw connection and reads its reply.
    wire::Message call(uint32_t code, uint32_t callId, const Parcel& data) {
        wire::Message reply;
        EXPECT_EQ(mRaw.sendMessage(wire::kKindCall, code, callId, data), STATUS_OK);
        EXPECT_EQ(mRaw.read(&reply, 10000), STATUS_OK);
        return reply;
    }

    TempDir mDir;
    std::string mPath;
    std::unique_ptr<Child> mService;
    RawPeer mRaw;
};

TEST_F(RawClient, CallOverTheLimitGivesTooLargeAndTheConnectionGoesOn) {
    const size_t size = kParcelMaxBytes + 4;
    ASSERT_TRUE(
        sendRaw(mRaw.fd(), headerBytes(wire::kKindCall, kEcho, 7, size, 0) + std::string(size, 0)));
    wire::Message reply;
    ASSERT_EQ(mRaw.read(&reply, 10000), STATUS_OK);
    EXPECT_EQ(reply.header.kind, wire::kKindReply);
    EXPECT_EQ(reply.header.callId, 7u);
    EXPECT_EQ(static_cast<status_t>(reply.header.code), STATUS_TOO_LARGE);

    Parcel empty;
    wire::Message next = call(INTERFACE_QUERY_CODE, 8, empty);
    EXPECT_EQ(next.header.callId, 8u);
    EXPECT_EQ(static_cast<status_t>(next.header.code), STATUS_OK);
    EXPECT_EQ(next.data.readString16(), String16(kTestInterface));
}

TEST_F(RawClient, HandOverOnAClientConnectionIsRefused) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd kept(ends[0]);
    {
        Parcel forged;  // pid 1, uid 0, gid 0: a lie
        ASSERT_EQ(manager_codec::writeHandOver(&forged, UniqueFd(ends[1]), {1, 0, 0}), STATUS_OK);
        wire::Message reply = call(kHostConnect, 9, forged);
        EXPECT_EQ(static_cast<status_t>(reply.header.code), STATUS_PERMISSION_DENIED);
        // The one-way form, as the manager sends it, is dropped too.
        EXPECT_EQ(mRaw.sendMessage(wire::kKindCall, kHostConnect, 10, forged, FLAG_ONEWAY),
                  STATUS_OK);
    }
    // Nobody serves the handed end: the host closed its copy, ours is the last.
    EXPECT_TRUE(peerCloses(kept.get()));
    Parcel empty;
    wire::Message next = call(INTERFACE_QUERY_CODE, 11, empty);
    EXPECT_EQ(next.header.callId, 11u);  // no reply came for the one-way call
    EXPECT_EQ(next.data.readString16(), String16(kTestInterface));
}

TEST(HostConnections, CallerKilledMidCallFreesTheHostsConnection) {
    TempDir dir;
    const std::string path = dir.path("service");
    int started[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    UniqueFd startedRead(started[0]);
    UniqueFd startedWrite(started[1]);
    Child service([&] { return serveTestService(path, startedWrite.get()); });
    startedWrite.reset();

    // The host's fd count without any client: measured with one, then after it left.
    int baseline = -1;
    {
        sp<IObject> probe = connectObject(path);
        ASSERT_NE(probe, nullptr);
        baseline = openFdCount(service.pid()) - 1;
    }
    ASSERT_TRUE(fdCountReturnsTo(service.pid(), baseline, nullptr, 10000));

    Child caller([&] {
        sp<IObject> object = connectObject(path);
        if (!object)
            return 1;
        Parcel data;
        (void)data.writeInterfaceToken(String16(kTestInterface));
        (void)data.writeInt32(300);
        Parcel reply;
        (void)object->invoke(kHang, data, &reply);
        ::pause();  // killed before or after the reply: never exits by itself
        return 0;
    });
    pollfd entry{startedRead.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 10000), 1);
    EXPECT_GT(openFdCount(service.pid()), baseline);
    caller.signal(SIGKILL);
    EXPECT_EQ(caller.wait(), std::optional<int>(128 + SIGKILL));
    int seen = 0;
    EXPECT_TRUE(fdCountReturnsTo(service.pid(), baseline, &seen, 10000))
        << "host still has " << seen << " fds, " << baseline << " before the caller came";
}

TEST(HostLifecycle, SigtermStopsRunCleanly) {
    TempDir dir;
    const std::string path = dir.path("service");
    Child service([&] { return serveTestService(path); });
    sp<IObject> object = connectObject(path);
    ASSERT_NE(object, nullptr);

    service.signal(SIGTERM);
    // 0: run() returned STATUS_OK and the listening socket's file was gone.
    EXPECT_EQ(service.wait(), std::optional<int>(0));
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    Parcel empty;
    Parcel reply;
    EXPECT_EQ(object->invoke(INTERFACE_QUERY_CODE, empty, &reply), STATUS_DEAD_OBJECT);
}

// In a child of its own: the options are the process's one loop's.
TEST(HostLifecycle, OptionsOutOfBoundsOrTooLateAndUnownedObjectsAreRefused) {
    Child child([] {
        ServiceHost& host = ServiceHost::instance();
        HostOptions options;
        options.workerThreads = 0;
        if (host.configure(options) != STATUS_BAD_VALUE)
            return 1;
        options.workerThreads = 2;
        options.maxWorkerThreads = 1;  // fewer than it starts with
        if (host.configure(options) != STATUS_BAD_VALUE)
            return 2;
        options.maxWorkerThreads = 0;
        options.sweepIntervalMs = kHostMaxSweepIntervalMs + 1;
        if (host.configure(options) != STATUS_BAD_VALUE)
            return 2;
        options.sweepIntervalMs = 500;
        if (host.configure(options) != STATUS_OK || host.start() != STATUS_OK)
            return 3;
        if (host.configure(options) != STATUS_WRONG_STATE)
            return 4;
        // An object no sp owns would be deleted by the loop's reference to it.
        TestService onTheStack(-1);
        UniqueFd connection;
        return onTheStack.openConnection(&connection) == STATUS_BAD_VALUE && !connection ? 0 : 5;
    });
    EXPECT_EQ(child.wait(), std::optional<int>(0));
}

}  // namespace
}  // namespace runtime_test
