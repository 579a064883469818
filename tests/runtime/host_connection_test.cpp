// The host loop seen from its connections: over-limit calls, forged hand-overs,
// callers that die mid-call, and a clean stop on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/manager_protocol.h"
#include "runtime_harness.h"
#include "test_service.h"

namespace runtime_test {
namespace {

using namespace platform;

class RawClient : public ::testing::Test {
  protected:
    void SetUp() override {
        mPath = mDir.path("service");
        const std::string path = mPath;
        mService = std::make_unique<ForkedProcess>([path] { return serveTestService(path); });
        mRaw = connectRaw(mPath);
        ASSERT_TRUE(mRaw);
    }

    // Sends a call on the raw connection and reads its reply.
    wire::Message call(uint32_t code, uint32_t callId, const Parcel& data) {
        wire::Message reply;
        EXPECT_EQ(sendFramed(mRaw.get(), wire::kKindCall, code, callId, data), STATUS_OK);
        EXPECT_EQ(readFramed(mRaw.get(), &reply), STATUS_OK);
        return reply;
    }

    TempDir mDir;
    std::string mPath;
    std::unique_ptr<ForkedProcess> mService;
    UniqueFd mRaw;
};

TEST_F(RawClient, CallOverTheLimitGivesTooLargeAndTheConnectionGoesOn) {
    ASSERT_TRUE(sendOversized(mRaw.get(), wire::kKindCall, kEcho, 7, kParcelMaxBytes + 4));
    wire::Message reply;
    ASSERT_EQ(readFramed(mRaw.get(), &reply), STATUS_OK);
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
        Parcel forged;
        ASSERT_EQ(forged.writeObjectFd(UniqueFd(ends[1])), STATUS_OK);
        ASSERT_EQ(forged.writeInt32(1), STATUS_OK);  // pid 1, uid 0, gid 0: a lie
        ASSERT_EQ(forged.writeInt32(0), STATUS_OK);
        ASSERT_EQ(forged.writeInt32(0), STATUS_OK);
        wire::Message reply = call(kHostConnect, 9, forged);
        EXPECT_EQ(static_cast<status_t>(reply.header.code), STATUS_PERMISSION_DENIED);
        // The one-way form, as the manager sends it, is dropped too.
        EXPECT_EQ(sendFramed(mRaw.get(), wire::kKindCall, kHostConnect, 10, forged, FLAG_ONEWAY),
                  STATUS_OK);
    }
    // Nobody serves the handed end: the host closed its copy, ours is the last.
    EXPECT_TRUE(seesEndOfStream(kept.get()));
    Parcel empty;
    wire::Message next = call(INTERFACE_QUERY_CODE, 11, empty);
    EXPECT_EQ(next.header.callId, 11u);  // no reply came for the one-way call
    EXPECT_EQ(next.data.readString16(), String16(kTestInterface));
}

TEST_F(RawClient, BadFramingClosesTheConnection) {
    const uint8_t garbage[24] = {'n', 'o', 'p', 'e'};
    ASSERT_EQ(::send(mRaw.get(), garbage, sizeof(garbage), MSG_NOSIGNAL), 24);
    EXPECT_TRUE(seesEndOfStream(mRaw.get()));
}

TEST(HostConnections, CallerKilledMidCallFreesTheHostsConnection) {
    TempDir dir;
    const std::string path = dir.path("service");
    int started[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    UniqueFd startedRead(started[0]);
    UniqueFd startedWrite(started[1]);
    ForkedProcess service([&] { return serveTestService(path, startedWrite.get()); });
    startedWrite.reset();

    // The host's fd count without any client: measured with one, then after it left.
    int baseline = -1;
    {
        sp<IObject> probe = connectObject(path);
        ASSERT_NE(probe, nullptr);
        baseline = countOpenFds(service.pid()) - 1;
    }
    ASSERT_TRUE(waitUntil([&] { return countOpenFds(service.pid()) == baseline; }));

    ForkedProcess caller([&] {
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
    EXPECT_GT(countOpenFds(service.pid()), baseline);
    caller.signal(SIGKILL);
    EXPECT_EQ(caller.waitExit(10000), 128 + SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return countOpenFds(service.pid()) == baseline; }))
        << "host still has " << countOpenFds(service.pid()) << " fds, " << baseline
        << " before the caller came";
}

TEST(HostLifecycle, SigtermStopsRunCleanly) {
    TempDir dir;
    const std::string path = dir.path("service");
    ForkedProcess service([&] { return serveTestService(path); });
    sp<IObject> object = connectObject(path);
    ASSERT_NE(object, nullptr);

    service.signal(SIGTERM);
    // 0: run() returned STATUS_OK and the listening socket's file was gone.
    EXPECT_EQ(service.waitExit(10000), 0);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    Parcel empty;
    Parcel reply;
    EXPECT_EQ(object->invoke(INTERFACE_QUERY_CODE, empty, &reply), STATUS_DEAD_OBJECT);
}

}  // namespace
}  // namespace runtime_test
