// RemoteObject: an object in another process, reached over one connection.
//
// A reference owns one AF_UNIX stream connection to the object's host. A call is one
// framed message out and, unless one-way, framed messages in until the reply with the
// call's id arrives; anything else that arrives (a late reply to a call that timed
// out, a reply nobody asked for) is discarded, and the parcel of a discarded message
// closes the fds that came with it. A mutex serialises calls on one reference, so
// the reader's state belongs to one call at a time; different references work in
// parallel. Once the connection fails (end of stream, a socket error, a stream that
// cannot be framed, or a send that timed out part way and left the framing unknown),
// the reference is dead for good: the fd is closed at once and every later call
// fails fast with STATUS_DEAD_OBJECT.
//
// A reference from a lookup starts unconnected: its ConnectionResolver knows where
// the connection comes from (the registration a lookup found), and the reference
// connects on the first call that needs it. Lookups then cost the manager one round
// trip and wake no host; a reference that is never called never makes a connection.
//
// Death notices (DeathWatch): the first one asked for connects the reference if it
// is not yet; the connection's hang-up fires them.
#include "remote_object.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "death_notices.h"
#include "platform_codes.h"
#include "wire.h"

namespace platform {
namespace {

class RemoteObject final : public IObject {
  public:
    RemoteObject(UniqueFd connection, const String16* interfaceName)
        : mConnection(std::move(connection)),
          mKnowsInterface(interfaceName != nullptr),
          mInterfaceName(interfaceName != nullptr ? *interfaceName : String16()) {}

    RemoteObject(std::unique_ptr<ConnectionResolver> resolver, String16 interfaceName)
        : mResolver(std::move(resolver)),
          mKnowsInterface(true),
          mInterfaceName(std::move(interfaceName)) {}

    status_t addDeathNotice(const sp<DeathNotice>& notice) override {
        if (!notice)
            return STATUS_BAD_VALUE;
        std::lock_guard<std::mutex> lock(mLock);
        // A reference from a lookup is connected first: its connection is what dies.
        const status_t status = connectLocked(deadlineAfter(callTimeoutMs()));
        if (status != STATUS_OK && status != STATUS_DEAD_OBJECT)
            return status;
        return mDeath.add(notice, status == STATUS_OK ? mConnection.get() : -1);
    }

    status_t cancelDeathNotice(const sp<DeathNotice>& notice) override {
        std::lock_guard<std::mutex> lock(mLock);
        return mDeath.withdraw(notice);
    }

    status_t invoke(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        return call(code, data, reply, flags, callTimeoutMs());
    }

    status_t invokeWithTimeout(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                               int32_t timeoutMs) override {
        return call(code, data, reply, flags, timeoutMs);
    }

    // Not connected yet: a fresh connection from the resolver. Otherwise the host is
    // asked for a second connection to the same object.
    status_t openConnection(UniqueFd* out) override {
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (!mConnection) {
                const int64_t deadline = deadlineAfter(callTimeoutMs());
                return requestConnectionLocked(deadline, out);
            }
        }
        Parcel data;
        Parcel reply;
        status_t status = invoke(kCloneCode, data, &reply, 0);
        if (status != STATUS_OK)
            return status;
        UniqueFd fd;
        status = reply.takeObjectFd(&fd);
        if (status != STATUS_OK)
            return status;
        if (!fd)
            return STATUS_FAILED_CALL;
        *out = std::move(fd);
        return STATUS_OK;
    }

    bool isRemote() const override { return true; }

  private:
    status_t call(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                  int32_t timeoutMs) {
        std::lock_guard<std::mutex> lock(mLock);
        if (code == INTERFACE_QUERY_CODE && mKnowsInterface && !(flags & FLAG_ONEWAY))
            return answerInterfaceQuery(reply);
        const int64_t deadline = deadlineAfter(timeoutMs);
        if (status_t status = connectLocked(deadline); status != STATUS_OK)
            return status;

        const uint32_t callId = ++mLastCallId;
        if (flags & FLAG_ONEWAY)
            return sendOneWayLocked(wire::callHeader(code, flags, callId), data);
        status_t status = wire::sendMessage(mConnection.get(),
                                            wire::callHeader(code, flags, callId), data, deadline);
        if (status == STATUS_TOO_LARGE)
            return status;  // refused before anything was sent
        if (status != STATUS_OK) {
            // Part of the message may have gone out: the stream can no longer be framed.
            dieLocked();
            return status == STATUS_TIMED_OUT ? STATUS_TIMED_OUT : STATUS_DEAD_OBJECT;
        }

        // The reply cannot be there before the host has run the call: wait first.
        // (A late reply to an earlier call that timed out may be; it is read and
        // dropped all the same.)
        bool first = true;
        for (;;) {
            status = std::exchange(first, false)
                         ? readReplyStart(deadline, timeoutMs)
                         : wire::readMessage(mConnection.get(), &mReader, deadline);
            if (status == STATUS_TIMED_OUT)
                return STATUS_TIMED_OUT;  // reader keeps its place
            if (status != STATUS_OK) {
                dieLocked();
                return STATUS_DEAD_OBJECT;
            }
            wire::Message message = mReader.take();
            if (message.header.kind != wire::kKindReply || message.header.callId != callId) {
                continue;  // stale or unsolicited: dropped with its fds
            }
            if (message.status != STATUS_OK)
                return message.status;
            const auto result = static_cast<status_t>(message.header.code);
            if ((result == STATUS_OK || result == STATUS_SERVICE_ERROR) && reply != nullptr)
                *reply = std::move(message.data);
            return result;
        }
    }

    // Reads the first message after a call went out. The caller sleeps in the read
    // itself, bounded by the socket's receive timeout set to the call's (once, while
    // calls keep the same timeout), rather than in a poll before it. Where that
    // timeout would run past the deadline (the send took a while), or cannot be
    // set, it waits in poll() as readMessage() does.
    status_t readReplyStart(int64_t deadline, int32_t timeoutMs) {
        const int fd = mConnection.get();
        if (timeoutMs <= 0 || deadline - monotonicMs() < timeoutMs - kReceiveTimeoutSlackMs ||
            !receiveTimeoutIs(timeoutMs))
            return wire::readMessage(fd, &mReader, deadline, wire::FirstStep::Wait);
        status_t status = wire::readOnce(fd, &mReader, nullptr, wire::EmptySocket::Wait);
        if (status == STATUS_WOULD_BLOCK && monotonicMs() >= deadline)
            return STATUS_TIMED_OUT;
        if (status != STATUS_OK && status != STATUS_WOULD_BLOCK)
            return status;
        if (mReader.hasMessage() || mReader.error() != STATUS_OK)
            return mReader.error();
        return wire::readMessage(fd, &mReader, deadline);  // the rest of a long reply
    }

    bool receiveTimeoutIs(int32_t timeoutMs) {
        if (mReceiveTimeoutMs == timeoutMs)
            return true;
        const int fd = mConnection.get();
        const int flags = ::fcntl(fd, F_GETFL);
        const timeval timeout{timeoutMs / 1000, suseconds_t{timeoutMs % 1000} * 1000};
        if (flags < 0 || ((flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) ||
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0)
            return false;
        mReceiveTimeoutMs = timeoutMs;
        return true;
    }

    // A one-way call never waits for the peer: a service telling its listeners
    // must not have a thread held by one that does not read. The message goes
    // whole at once, or not at all (STATUS_WOULD_BLOCK: the peer has as much unread
    // as its socket holds; the reference stays usable), or, if the socket took only
    // part of it, the connection is given up, since the stream can no longer be framed.
    status_t sendOneWayLocked(const wire::Header& header, const Parcel& data) {
        size_t sent = 0;
        const status_t status = wire::trySendMessage(mConnection.get(), header, data, &sent);
        if (status == STATUS_OK || status == STATUS_TOO_LARGE ||
            (status == STATUS_WOULD_BLOCK && sent == 0))
            return status;
        dieLocked();
        return STATUS_DEAD_OBJECT;
    }

    // Makes sure the reference is connected, asking the resolver for the connection
    // if it is not yet. STATUS_DEAD_OBJECT when it never will be.
    status_t connectLocked(int64_t deadline) {
        if (mConnection)
            return STATUS_OK;
        UniqueFd connection;
        if (status_t status = requestConnectionLocked(deadline, &connection); status != STATUS_OK)
            return status;
        mConnection = std::move(connection);
        mResolver.reset();  // connected for good: the registration is no longer needed
        return STATUS_OK;
    }

    // A fresh connection from the resolver. A dead-object answer ends the reference;
    // a busy or slow resolver does not.
    status_t requestConnectionLocked(int64_t deadline, UniqueFd* out) {
        if (!mResolver)
            return STATUS_DEAD_OBJECT;
        const status_t status = mResolver->resolve(deadline, out);
        if (status == STATUS_DEAD_OBJECT)
            mResolver.reset();
        return status;
    }

    // The answer the object would give. Unconnected, it is the registration's; once
    // connected, it is given while the connection is known to be up: a host that has
    // gone away has hung up its end, which poll() reports at once.
    status_t answerInterfaceQuery(Parcel* reply) {
        if (!mConnection && !mResolver)
            return STATUS_DEAD_OBJECT;
        struct pollfd entry = {mConnection.get(), 0, 0};
        if (mConnection &&
            (::poll(&entry, 1, 0) < 0 || (entry.revents & (POLLHUP | POLLERR | POLLNVAL)))) {
            dieLocked();
            return STATUS_DEAD_OBJECT;
        }
        Parcel answer;
        if (status_t status = answer.writeString16(mInterfaceName); status != STATUS_OK)
            return status;
        if (reply != nullptr)
            *reply = std::move(answer);
        return STATUS_OK;
    }

    // The connection failed: closed now, and the death notices run (on a loop thread).
    void dieLocked() {
        mDeath.connectionLost();
        mConnection.reset();
    }

    std::mutex mLock;
    UniqueFd mConnection;  // invalid until connected, and once the connection failed
    DeathWatch mDeath;     // after the connection: leaves the epoll set before it closes
    // Until connected: where the connection comes from (null once connected, or once
    // it never will be).
    std::unique_ptr<ConnectionResolver> mResolver;
    wire::MessageReader mReader;
    uint32_t mLastCallId = 0;
    // Most the receive timeout may outlast the deadline (a call's time spent sending).
    static constexpr int64_t kReceiveTimeoutSlackMs = 1;
    int32_t mReceiveTimeoutMs = -1;  // the connection's receive timeout once set
    const bool mKnowsInterface;
    const String16 mInterfaceName;
};

}  // namespace

sp<IObject> adoptRemoteObject(UniqueFd connection, const String16* interfaceName) {
    if (!connection)
        return nullptr;
    // The framing reads and writes with MSG_DONTWAIT and waits in poll() against the
    // call's deadline, or in a blocking read under the socket's receive timeout (the
    // first call clears O_NONBLOCK for it), so the fd may be in either mode.
    return sp<IObject>(new RemoteObject(std::move(connection), interfaceName));
}

sp<IObject> adoptResolvable(std::unique_ptr<ConnectionResolver> resolver, String16 interfaceName) {
    if (!resolver)
        return nullptr;
    return sp<IObject>(new RemoteObject(std::move(resolver), std::move(interfaceName)));
}

}  // namespace platform
