// Serving one connection: calls in, replies out, one call at a time.
//
// The loop arms a connection one-shot, so the thread that got its event is the only
// one touching it until it is re-armed: it reads a call, runs it to the end, queues
// the reply and writes what the socket takes, and only then reads the next call
// (at once, or after sleeping in a read for it: awaitCall()). A
// caller that floods calls just fills its socket; one that stops reading its replies
// fills the bounded output queue and is dropped. The platform's own codes are
// answered here: the manager's hand-over (only on a registration connection) and
// the request for a second connection to the same object.
#include "host_connection.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "manager_codec.h"
#include "platform/manager_protocol.h"
#include "platform_codes.h"
#include "unix_socket.h"

namespace platform {

HostConnection::HostConnection(UniqueFd fd, sp<LocalObject> object, const Credentials& peer,
                               ConnectionRole role, uint64_t registrationId)
    : Watched(WatchKind::Connection),
      mChannel(std::move(fd), ChannelLimits{kParcelMaxBytes, wire::kMaxFds, kMaxQueuedReplyBytes,
                                            kMaxQueuedReplyFds, kPauseQueuedBytes, 0}),
      mObject(std::move(object)),
      mPeer(peer),
      mRole(role),
      mRegistrationId(registrationId) {}

uint32_t HostConnection::wantedEvents() const {
    // Backpressure: while replies are backed up, only their way out is watched (a
    // hang-up is reported all the same).
    if (mChannel.backedUp())
        return EPOLLONESHOT | EPOLLOUT;
    return EPOLLONESHOT | EPOLLIN | (mChannel.wantsOutput() ? static_cast<uint32_t>(EPOLLOUT) : 0u);
}

void HostConnection::flushQuietly() {
    (void)mChannel.flush();
}

bool HostConnection::service(uint32_t events, ConnectionOwner& owner) {
    if (mChannel.flush() != STATUS_OK)
        return false;
    bool keep = true;
    const bool readable = (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
    if (!mChannel.backedUp() && (readable || mChannel.hasWaitingMessage())) {
        // A caller waits for its reply before it sends again, so the calls of one read
        // are all there is to do now; the re-arm (level-triggered) reports more at once.
        keep = serveInput(owner, wire::EmptySocket::Return);
    } else if ((events & (EPOLLHUP | EPOLLERR)) && mChannel.backedUp()) {
        keep = false;  // replies nobody will read
    }
    noteProgress();
    return keep;
}

HostConnection::Turn HostConnection::awaitCall(ConnectionOwner& owner) {
    if (!mWaitsBlocking) {
        // Once per connection, the first time a thread stays for its next call: the
        // blocking read is what puts the thread to sleep until the call comes, and
        // the receive timeout bounds how long it stays.
        const int flags = ::fcntl(fd(), F_GETFL);
        const timeval timeout{0, suseconds_t{kAwaitCallMs} * 1000};
        if (flags < 0 || ::fcntl(fd(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            ::setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0)
            return Turn::Idle;
        mWaitsBlocking = true;
    }
    const uint64_t before = mCallsRead;
    const bool keep = serveInput(owner, wire::EmptySocket::Wait);
    noteProgress();
    if (!keep)
        return Turn::Close;
    return mCallsRead != before ? Turn::Served : Turn::Idle;
}

bool HostConnection::serveInput(ConnectionOwner& owner, wire::EmptySocket empty) {
    return mChannel.receive(
        [&](wire::Message& message) {
            ++mCallsRead;
            const Credentials from = message.sender.value_or(Credentials{});
            const CallerIdentity sender{from.pid, from.uid, from.gid};
            const uint32_t flags = message.header.flags;
            const status_t status =
                mChannel.answer(message, [&](uint32_t code, Parcel& data, Parcel* reply) {
                    const status_t result = run(code, data, reply, sender, flags, owner);
                    // Fds the caller would only pile up unread are not sent at all.
                    if (result == STATUS_OK && !reply->objectFds().empty() &&
                        !mayCarryFds(reply->objectFds().size()))
                        return static_cast<status_t>(STATUS_LIMIT_REACHED);
                    return result;
                });
            if (status != STATUS_OK)
                return Channel::Next::Drop;
            return mChannel.backedUp() ? Channel::Next::Pause : Channel::Next::Continue;
        },
        empty);
}

bool HostConnection::mayCarryFds(size_t fds) {
    if (mChannel.outputFds() + fds > kMaxQueuedReplyFds)
        (void)mChannel.refreshInFlight();  // perhaps read by now
    const size_t held = heldFds() + fds;
    if (mChannel.outputFds() + fds > kMaxQueuedReplyFds)
        return false;
    return held <= ledger.charge().fds() || ledger.charge().fdsFit(held - ledger.charge().fds());
}

void HostConnection::noteProgress() {
    const int64_t now = monotonicMs();
    ledger.noteInput(mChannel.partial() && !mChannel.backedUp(), now);
    ledger.noteOutput(mChannel.queuedBytes(), now);
}

status_t HostConnection::run(uint32_t code, Parcel& data, Parcel* reply,
                             const CallerIdentity& sender, uint32_t flags, ConnectionOwner& owner) {
    switch (code) {
        case kHostConnect:
            return acceptHandOver(data, owner);
        case kHostReplaced:
            if (mRole != ConnectionRole::Registration)
                return STATUS_PERMISSION_DENIED;
            if (manager_codec::readReplaced(data) != STATUS_OK)
                return STATUS_BAD_VALUE;
            owner.registrationReplaced(mRegistrationId);
            return STATUS_OK;
        case kCloneCode:
            return clone(reply, sender, owner);
        default:
            return mObject->dispatch(code, data, reply, sender, flags);
    }
}

status_t HostConnection::acceptHandOver(Parcel& items, ConnectionOwner& owner) {
    if (mRole != ConnectionRole::Registration)
        return STATUS_PERMISSION_DENIED;
    manager_codec::HandOver handOver;
    if (manager_codec::readHandOver(items, &handOver) != STATUS_OK)
        return STATUS_BAD_VALUE;
    return owner.adoptConnection(std::move(handOver.connection), mObject, handOver.caller);
}

status_t HostConnection::clone(Parcel* reply, const CallerIdentity& sender,
                               ConnectionOwner& owner) {
    UniqueFd mine;
    UniqueFd theirs;
    status_t status = makeSocketPair(&mine, &theirs);
    if (status == STATUS_OK)
        status = owner.adoptConnection(std::move(mine), mObject, credentialsOf(sender));
    if (status != STATUS_OK)
        return status;
    return reply->writeObjectFd(std::move(theirs));
}

}  // namespace platform
