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
#include <sys/socket.h>

#include "manager_codec.h"
#include "platform/manager_protocol.h"
#include "reserved_codes.h"

namespace platform {
namespace {

// Whether a flush left the connection usable: all written, or the rest waits for
// EPOLLOUT. Any other failure would stay (and EPOLLOUT keep firing), so it closes.
bool flushed(status_t status) {
    return status == STATUS_OK || status == STATUS_WOULD_BLOCK;
}

}  // namespace

HostConnection::HostConnection(UniqueFd fd, sp<LocalObject> object, const CallerIdentity& caller,
                               ConnectionRole role, uint64_t registrationId)
    : Watched(WatchKind::Connection),
      mFd(std::move(fd)),
      mObject(std::move(object)),
      mCaller(caller),
      mRole(role),
      mRegistrationId(registrationId) {}

uint32_t HostConnection::wantedEvents() const {
    return EPOLLIN | EPOLLONESHOT | (mWriter.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
}

void HostConnection::flushQuietly() {
    if (!mWriter.empty())
        (void)mWriter.flush(mFd.get());
}

bool HostConnection::service(uint32_t events, ConnectionOwner& owner) {
    if (!mWriter.empty() && !flushed(mWriter.flush(mFd.get())))
        return false;
    if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        return true;

    // Reads until calls have been handled or the socket is empty. The turn ends there
    // rather than reading on into an EAGAIN: a caller waits for its reply before it
    // sends again, and when more is queued the re-arm reports it at once (it is
    // level-triggered), which also lets other connections in between. The calls
    // handled are those one read brought (a read-ahead holds a few small ones at
    // most), since nothing would report the ones left in the reader.
    for (;;) {
        bool drained = false;
        const status_t status = wire::readOnce(mFd.get(), &mReader, &drained);
        if (status == STATUS_WOULD_BLOCK)
            return true;
        if (status != STATUS_OK)
            return false;
        if (mReader.hasMessage()) {
            while (mReader.hasMessage()) {
                wire::Message message = mReader.take();
                if (!handleMessage(message, owner))
                    return false;
            }
            return mReader.error() == STATUS_OK;
        }
        if (drained)
            return true;
    }
}

bool HostConnection::handleMessage(wire::Message& message, ConnectionOwner& owner) {
    if (message.header.kind != wire::kKindCall)
        return true;  // a stray reply: dropped
    const bool oneway = (message.header.flags & FLAG_ONEWAY) != 0;
    const uint32_t callId = message.header.callId;
    if (message.status != STATUS_OK) {
        // The reader discarded the data (too large, or fds that do not match).
        return oneway || sendReply(callId, message.status, Parcel());
    }

    Parcel reply;
    status_t status;
    switch (message.header.code) {
        case kHostConnect:
            status = acceptHandOver(message.data, owner);
            break;
        case kCloneCode:
            status = clone(&reply, owner);
            break;
        default:
            status = mObject->dispatch(message.header.code, message.data, &reply, mCaller);
            break;
    }
    if (oneway)
        return true;
    if (status != STATUS_OK)
        reply.clear();
    return sendReply(callId, status, std::move(reply));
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
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return STATUS_NO_MEMORY;
    UniqueFd mine(ends[0]);
    UniqueFd theirs(ends[1]);
    status_t status = owner.adoptConnection(std::move(mine), mObject, mCaller);
    if (status != STATUS_OK)
        return status;
    return reply->writeObjectFd(std::move(theirs));
}

bool HostConnection::sendReply(uint32_t callId, status_t status, Parcel reply) {
    wire::Header header;
    header.kind = wire::kKindReply;
    header.code = static_cast<uint32_t>(status);
    header.callId = callId;
    return flushed(mWriter.send(mFd.get(), header, std::move(reply)));
}

}  // namespace platform
