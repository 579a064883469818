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
// A reference from a lookup starts unconnected: it knows the registration (name,
// generation, interface name) and the manager connection it was found through, and
// connects on the first call that needs it. Lookups then cost the manager one round
// trip and wake no host; a reference that is never called never makes a connection.
//
// Death notices: the first one asked for connects the reference if it is not yet,
// and puts the connection in the host loop's epoll set for its hang-up alone, so
// calls cost what they did. The notices live in a small shared record that the
// loop's callback holds, not the reference, so a notice running while the last
// reference goes touches nothing freed.
#include "remote_object.h"

#include <poll.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "host_loop.h"
#include "manager_codec.h"
#include "platform_codes.h"
#include "remote_call.h"
#include "service_host_internal.h"
#include "wire.h"

namespace platform {
namespace {

// The death notices of one reference.
struct DeathNotices {
    std::mutex lock;
    std::vector<sp<DeathNotice>> waiting;

    // Runs every waiting notice once; those added later wait for the next fire().
    void fire() {
        std::vector<sp<DeathNotice>> due;
        {
            std::lock_guard<std::mutex> guard(lock);
            due.swap(waiting);
        }
        for (const auto& notice : due)
            notice->objectGone();
    }
};

class RemoteObject final : public IObject {
  public:
    RemoteObject(UniqueFd connection, const String16* interfaceName)
        : mConnection(std::move(connection)),
          mKnowsInterface(interfaceName != nullptr),
          mInterfaceName(interfaceName != nullptr ? *interfaceName : String16()) {}

    RemoteObject(sp<IObject> manager, String16 name, uint64_t generation, String16 interfaceName)
        : mManager(std::move(manager)),
          mName(std::move(name)),
          mGeneration(generation),
          mKnowsInterface(true),
          mInterfaceName(std::move(interfaceName)) {}

    ~RemoteObject() override {
        // Out of the epoll set before the fd closes with the members.
        if (mHangUpWatch != 0)
            (void)processHostLoop().unwatchHangUp(mHangUpWatch);
    }

    status_t addDeathNotice(const sp<DeathNotice>& notice) override {
        if (!notice)
            return STATUS_BAD_VALUE;
        std::lock_guard<std::mutex> lock(mLock);
        if (!mDeath)
            mDeath = std::make_shared<DeathNotices>();
        {
            std::lock_guard<std::mutex> guard(mDeath->lock);
            mDeath->waiting.push_back(notice);
        }
        // A reference from a lookup is connected first: its connection is what dies.
        status_t status = connectLocked(wire::deadlineAfter(callTimeoutMs()));
        if (status == STATUS_DEAD_OBJECT)
            status = processHostLoop().post([death = mDeath] { death->fire(); });  // gone already
        else if (status == STATUS_OK && mHangUpWatch == 0)
            status = processHostLoop().watchHangUp(
                mConnection.get(), [death = mDeath] { death->fire(); }, &mHangUpWatch);
        if (status != STATUS_OK)
            (void)withdraw(notice);
        return status;
    }

    status_t cancelDeathNotice(const sp<DeathNotice>& notice) override {
        std::lock_guard<std::mutex> lock(mLock);
        return withdraw(notice);
    }

    status_t invoke(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        return call(code, data, reply, flags, callTimeoutMs());
    }

    // Not connected yet: a fresh connection from the manager. Otherwise the host is
    // asked for a second connection to the same object.
    status_t openConnection(UniqueFd* out) override {
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (!mConnection) {
                const int64_t deadline = wire::deadlineAfter(callTimeoutMs());
                return requestConnectionLocked(deadline, out);
            }
        }
        Parcel data;
        Parcel reply;
        status_t status = invoke(kCloneCode, data, &reply, 0);
        if (status != STATUS_OK)
            return status;
        UniqueFd fd;
        status = reply.readObjectFd(&fd);
        if (status != STATUS_OK)
            return status;
        if (!fd)
            return STATUS_FAILED_CALL;
        *out = std::move(fd);
        return STATUS_OK;
    }

    bool isRemote() const override { return true; }

    status_t call(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                  int32_t timeoutMs) {
        std::lock_guard<std::mutex> lock(mLock);
        if (code == INTERFACE_QUERY_CODE && mKnowsInterface && !(flags & FLAG_ONEWAY))
            return answerInterfaceQuery(reply);
        const int64_t deadline = wire::deadlineAfter(timeoutMs);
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
        wire::FirstStep first = wire::FirstStep::Wait;
        for (;;) {
            status = wire::readMessage(mConnection.get(), &mReader, deadline,
                                       std::exchange(first, wire::FirstStep::Read));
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

  private:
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

    // Makes sure the reference is connected, asking the manager it was found through
    // for the connection if it is not yet. STATUS_DEAD_OBJECT when it never will be.
    status_t connectLocked(int64_t deadline) {
        if (mConnection)
            return STATUS_OK;
        UniqueFd connection;
        if (status_t status = requestConnectionLocked(deadline, &connection); status != STATUS_OK)
            return status;
        mConnection = std::move(connection);
        mManager.clear();  // connected for good: the registration is no longer needed
        return STATUS_OK;
    }

    // A fresh connection to the registration from the manager (CONNECT). A
    // dead-object answer ends the reference; a busy or slow manager does not.
    status_t requestConnectionLocked(int64_t deadline, UniqueFd* out) {
        if (!mManager)
            return STATUS_DEAD_OBJECT;
        Parcel data;
        Parcel reply;
        status_t status = manager_codec::writeConnectRequest(&data, mName, mGeneration);
        if (status != STATUS_OK)
            return status;
        const int64_t left = std::max<int64_t>(deadline - wire::monotonicMs(), 0);
        status = invokeWithTimeout(*mManager, kManagerConnect, data, &reply, 0,
                                   static_cast<int32_t>(left));
        if (status == STATUS_DEAD_OBJECT) {
            mManager.clear();
            return STATUS_DEAD_OBJECT;
        }
        if (status != STATUS_OK)
            return status;
        return manager_codec::readConnectReply(reply, out) == STATUS_OK ? STATUS_OK
                                                                        : STATUS_FAILED_CALL;
    }

    // The answer the object would give. Unconnected, it is the registration's; once
    // connected, it is given while the connection is known to be up: a host that has
    // gone away has hung up its end, which poll() reports at once.
    status_t answerInterfaceQuery(Parcel* reply) {
        if (!mConnection && !mManager)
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
        if (mHangUpWatch != 0) {
            (void)processHostLoop().unwatchHangUp(mHangUpWatch);
            mHangUpWatch = 0;
        }
        mConnection.reset();
        if (mDeath)
            (void)processHostLoop().post([death = mDeath] { death->fire(); });
    }

    status_t withdraw(const sp<DeathNotice>& notice) {
        if (!mDeath)
            return STATUS_NAME_NOT_FOUND;
        std::lock_guard<std::mutex> guard(mDeath->lock);
        auto& waiting = mDeath->waiting;
        auto it = std::find(waiting.begin(), waiting.end(), notice);
        if (it == waiting.end())
            return STATUS_NAME_NOT_FOUND;
        waiting.erase(it);
        return STATUS_OK;
    }

    std::mutex mLock;
    UniqueFd mConnection;  // invalid until connected, and once the connection failed
    std::shared_ptr<DeathNotices> mDeath;  // made by the first addDeathNotice()
    uint64_t mHangUpWatch = 0;             // the loop's watch on mConnection (0: none)
    // Until connected: the manager connection the lookup went through, and what it
    // found (null once connected, or when the registration is gone).
    sp<IObject> mManager;
    const String16 mName;
    const uint64_t mGeneration = 0;
    wire::MessageReader mReader;
    uint32_t mLastCallId = 0;
    const bool mKnowsInterface;
    const String16 mInterfaceName;
};

}  // namespace

sp<IObject> adoptRemoteObject(UniqueFd connection, const String16* interfaceName) {
    if (!connection)
        return nullptr;
    // The framing reads and writes with MSG_DONTWAIT and waits in poll() against the
    // call's deadline, so the fd may stay in blocking mode.
    return sp<IObject>(new RemoteObject(std::move(connection), interfaceName));
}

sp<IObject> adoptRegistration(sp<IObject> manager, String16 name, uint64_t generation,
                              String16 interfaceName) {
    if (!manager)
        return nullptr;
    return sp<IObject>(new RemoteObject(std::move(manager), std::move(name), generation,
                                        std::move(interfaceName)));
}

status_t invokeWithTimeout(IObject& object, uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags, int32_t timeoutMs) {
    if (auto* remote = dynamic_cast<RemoteObject*>(&object)) {
        return remote->call(code, data, reply, flags, timeoutMs);
    }
    return object.invoke(code, data, reply, flags);
}

}  // namespace platform
