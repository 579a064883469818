// Serving one connection: calls in, replies out, one call at a time.
//
// The loop arms a connection one-shot, so the thread that got its event is the only
// one touching it until it is re-armed: it reads a call, runs it to the end, queues
// the reply and writes what the socket takes, and only then reads the next call. A
// caller that floods calls just fills its socket; one that stops reading its replies
// fills the bounded output queue and is dropped. The platform's own codes are
// answered here: the manager's hand-over (only on a registration connection) and
// the request for a second connection to the same object.
#include "host_connection.h"

#include <sys/epoll.h>

#include "manager_codec.h"
#include "platform/manager_protocol.h"
#include "platform_codes.h"
#include "unix_socket.h"

namespace platform {

HostConnection::HostConnection(UniqueFd fd, sp<LocalObject> object, const CallerIdentity& caller,
                               ConnectionRole role, uint64_t registrationId)
    : Watched(WatchKind::Connection),
      mChannel(std::move(fd),
               ChannelLimits{kParcelMaxBytes, wire::kMaxFds, kMaxQueuedReplyBytes, wire::kMaxFds}),
      mObject(std::move(object)),
      mCaller(caller),
      mRole(role),
      mRegistrationId(registrationId) {}

uint32_t HostConnection::wantedEvents() const {
    return EPOLLIN | EPOLLONESHOT | (mChannel.wantsOutput() ? static_cast<uint32_t>(EPOLLOUT) : 0u);
}

void HostConnection::flushQuietly() {
    (void)mChannel.flush();
}

bool HostConnection::service(uint32_t events, ConnectionOwner& owner) {
    if (mChannel.flush() != STATUS_OK)
        return false;
    if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        return true;
    // A caller waits for its reply before it sends again, so the calls of one read
    // are all there is to do now; the re-arm (level-triggered) reports more at once.
    return mChannel.receive([&](wire::Message& message) {
        const status_t status =
            mChannel.answer(message, [&](uint32_t code, Parcel& data, Parcel* reply) {
                return run(code, data, reply, owner);
            });
        return status == STATUS_OK ? Channel::Next::Continue : Channel::Next::Drop;
    });
}

status_t HostConnection::run(uint32_t code, Parcel& data, Parcel* reply, ConnectionOwner& owner) {
    switch (code) {
        case kHostConnect:
            return acceptHandOver(data, owner);
        case kHostReplaced:
            if (mRole != ConnectionRole::Registration)
                return STATUS_PERMISSION_DENIED;
            owner.registrationReplaced(mRegistrationId);
            return STATUS_OK;
        case kCloneCode:
            return clone(reply, owner);
        default:
            return mObject->dispatch(code, data, reply, mCaller);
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

status_t HostConnection::clone(Parcel* reply, ConnectionOwner& owner) {
    UniqueFd mine;
    UniqueFd theirs;
    status_t status = makeSocketPair(&mine, &theirs);
    if (status == STATUS_OK)
        status = owner.adoptConnection(std::move(mine), mObject, mCaller);
    if (status != STATUS_OK)
        return status;
    return reply->writeObjectFd(std::move(theirs));
}

}  // namespace platform
