// How calls fail: a service that dies mid-call, a hung handler, replies nobody asked
// for, a reply sent just before the peer closed, and a reply over the size limit.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>

#include "remote_object.h"
#include "test_service.h"
#include "test_support.h"

namespace runtime_test {
namespace {

using namespace platform;
using namespace orvex::test;

// Restores the process's call timeout when the test ends.
class CallTimeout {
  public:
    explicit CallTimeout(int32_t ms) : mSaved(callTimeoutMs()) { setCallTimeoutMs(ms); }
    ~CallTimeout() { setCallTimeoutMs(mSaved); }

  private:
    int32_t mSaved;
};

Parcel tokenParcel() {
    Parcel data;
    EXPECT_EQ(data.writeInterfaceToken(String16(kTestInterface)), STATUS_OK);
    return data;
}

bool waitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1;
}

// A connected pair: the caller's reference on one end, a raw peer's fd on the other.
struct RawPair {
    RawPair() {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        object = adoptRemoteObject(UniqueFd(ends[0]));
        peer = RawPeer(UniqueFd(ends[1]));
    }
    sp<IObject> object;
    RawPeer peer;
};

// The raw peer's side of one reply: reads a call and answers it with `reply`.
int answerOneCall(RawPeer& peer, status_t status, const Parcel& reply) {
    wire::Message call;
    if (peer.read(&call, 10000) != STATUS_OK || call.header.kind != wire::kKindCall)
        return 10;
    return peer.sendMessage(wire::kKindReply, static_cast<uint32_t>(status), call.header.callId,
                            reply) == STATUS_OK
               ? 0
               : 11;
}

Parcel intParcel(int32_t value) {
    Parcel parcel;
    EXPECT_EQ(parcel.writeInt32(value), STATUS_OK);
    return parcel;
}

TEST(CallFailure, ServiceKilledMidCallGivesDeadObjectAtOnce) {
    CallTimeout timeout(120000);  // far longer than the test: a timeout would show
    TempDir dir;
    const std::string path = dir.path("service");
    int started[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    UniqueFd startedRead(started[0]);
    UniqueFd startedWrite(started[1]);
    Child service([&] { return serveTestService(path, startedWrite.get()); });
    sp<IObject> object = connectObject(path);
    ASSERT_NE(object, nullptr);
    // Kills the service once the handler has begun; a process, so this test stays
    // single-threaded.
    const pid_t servicePid = service.pid();
    Child killer([&] {
        if (!waitReadable(startedRead.get(), 10000))
            return 1;
        return ::kill(servicePid, SIGKILL) == 0 ? 0 : 1;
    });

    Parcel data = tokenParcel();
    ASSERT_EQ(data.writeInt32(100000), STATUS_OK);
    Parcel reply;
    EXPECT_EQ(object->invoke(kHang, data, &reply), STATUS_DEAD_OBJECT);
    EXPECT_EQ(killer.wait(), std::optional<int>(0));
    EXPECT_EQ(service.wait(), std::optional<int>(128 + SIGKILL));

    // The reference stays dead.
    Parcel empty;
    EXPECT_EQ(object->invoke(INTERFACE_QUERY_CODE, empty, &reply), STATUS_DEAD_OBJECT);
}

TEST(CallFailure,
     HungHandlerTimesOutAtTheProcessOrTheCallsBoundAndLateRepliesAreNotTakenForTheNext) {
    TempDir dir;
    const std::string path = dir.path("service");
    Child service([&] { return serveTestService(path); });
    sp<IObject> object = connectObject(path);
    ASSERT_NE(object, nullptr);

    {
        CallTimeout timeout(100);
        Parcel data = tokenParcel();
        ASSERT_EQ(data.writeInt32(700), STATUS_OK);  // replies i32 700, late
        Parcel reply;
        EXPECT_EQ(object->invoke(kHang, data, &reply), STATUS_TIMED_OUT);
        EXPECT_EQ(reply.peekItem(), ParcelItem::None);
    }
    {
        // A bound of the call's own, far below the process's (10 s, restored above).
        Parcel data = tokenParcel();
        ASSERT_EQ(data.writeInt32(700), STATUS_OK);
        Parcel reply;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(object->invokeWithTimeout(kHang, data, &reply, 0, 150), STATUS_TIMED_OUT);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    }
    Parcel data = tokenParcel();
    ASSERT_EQ(data.writeInt32(4242), STATUS_OK);
    Parcel reply;
    ASSERT_EQ(object->invoke(kEcho, data, &reply), STATUS_OK);
    int32_t value = 0;
    ASSERT_EQ(reply.readInt32(&value), STATUS_OK);
    EXPECT_EQ(value, 4242);
    EXPECT_EQ(reply.peekItem(), ParcelItem::None);
}

TEST(CallFailure, RepliesNobodyAskedForAreDiscardedWithTheirFds) {
    RawPair pair;
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd pipeRead(pipeFds[0]);
    UniqueFd pipeWrite(pipeFds[1]);
    Child server([&] {
        wire::Message call;
        if (pair.peer.read(&call, 10000) != STATUS_OK)
            return 10;
        // First a reply to a call that was never made, carrying the pipe's write end.
        Parcel stray;
        (void)stray.writeInt32(1);
        (void)stray.writeObjectFd(std::move(pipeWrite));
        if (pair.peer.sendMessage(wire::kKindReply, STATUS_OK, call.header.callId + 100, stray) !=
            STATUS_OK)
            return 11;
        return pair.peer.sendMessage(wire::kKindReply, STATUS_OK, call.header.callId,
                                     intParcel(2)) == STATUS_OK
                   ? 0
                   : 12;
    });
    pipeWrite.reset();
    pair.peer.close();

    Parcel data;
    Parcel reply;
    ASSERT_EQ(pair.object->invoke(kEcho, data, &reply), STATUS_OK);
    int32_t value = 0;
    ASSERT_EQ(reply.readInt32(&value), STATUS_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(server.wait(), std::optional<int>(0));
    // The stray reply's fd was the last write end: the pipe reads as closed.
    EXPECT_TRUE(peerCloses(pipeRead.get()));
}

TEST(CallFailure, ReplyWrittenJustBeforeThePeerClosesStillArrives) {
    RawPair pair;
    Child server([&] {
        const int result = answerOneCall(pair.peer, STATUS_OK, intParcel(99));
        pair.peer.close();  // at once, right behind the reply
        return result;
    });
    pair.peer.close();

    Parcel data;
    Parcel reply;
    ASSERT_EQ(pair.object->invoke(kEcho, data, &reply), STATUS_OK);
    int32_t value = 0;
    ASSERT_EQ(reply.readInt32(&value), STATUS_OK);
    EXPECT_EQ(value, 99);
    EXPECT_EQ(server.wait(), std::optional<int>(0));
    EXPECT_EQ(pair.object->invoke(kEcho, data, &reply), STATUS_DEAD_OBJECT);
}

TEST(CallFailure, ReplyOverTheLimitGivesTooLargeAndTheConnectionGoesOn) {
    RawPair pair;
    Child server([&] {
        wire::Message call;
        if (pair.peer.read(&call, 10000) != STATUS_OK)
            return 10;
        const size_t size = kParcelMaxBytes + 4;
        if (!sendRaw(pair.peer.fd(),
                     headerBytes(wire::kKindReply, STATUS_OK, call.header.callId, size, 0) +
                         std::string(size, '\0')))
            return 11;
        return answerOneCall(pair.peer, STATUS_OK, intParcel(5));
    });
    pair.peer.close();

    Parcel data;
    Parcel reply;
    EXPECT_EQ(pair.object->invoke(kEcho, data, &reply), STATUS_TOO_LARGE);
    ASSERT_EQ(pair.object->invoke(kEcho, data, &reply), STATUS_OK);
    int32_t value = 0;
    ASSERT_EQ(reply.readInt32(&value), STATUS_OK);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(server.wait(), std::optional<int>(0));
}

TEST(CallFailure, PeerStatusIsPassedThroughAndLeavesTheReplyAlone) {
    RawPair pair;
    Child server([&] { return answerOneCall(pair.peer, STATUS_NAME_NOT_FOUND, intParcel(1)); });
    pair.peer.close();
    Parcel data;
    Parcel reply;
    EXPECT_EQ(pair.object->invoke(kEcho, data, &reply), STATUS_NAME_NOT_FOUND);
    EXPECT_EQ(reply.peekItem(), ParcelItem::None);
    EXPECT_EQ(server.wait(), std::optional<int>(0));
}

}  // namespace
}  // namespace runtime_test
