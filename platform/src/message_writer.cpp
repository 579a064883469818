// Writing framed messages: whole sends for callers that wait, a bounded queue for
// event loops.
//
// All sends use MSG_NOSIGNAL | MSG_DONTWAIT: a peer that has gone away is a
// STATUS_DEAD_OBJECT, never a SIGPIPE, and a full socket is waited on in poll()
// (sendMessage) or left for EPOLLOUT (MessageWriter), whatever the fd's mode.
#include "message_writer.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "socket_wait.h"
#include "unix_socket.h"

namespace platform::wire {

namespace {

// Encodes `header` for `data` into `out`, filling in dataSize and fdCount; false
// when the parcel is past what a message may carry.
bool frameHeader(Header header, const Parcel& data, uint8_t* out) {
    if (data.dataSize() > kMaxDrainBytes || data.objectFds().size() > kMaxFds)
        return false;
    header.dataSize = static_cast<uint32_t>(data.dataSize());
    header.fdCount = static_cast<uint32_t>(data.objectFds().size());
    encodeHeader(header, out);
    return true;
}

// Messages up to this size fit the default socket send buffer (about 208 KiB).
constexpr size_t kDefaultSendBufferBytes = 128u << 10;

// Lets a large message go into the socket whole, where the system allows it: with
// the default buffer a 1 MiB message goes across in five or six pieces, each a
// wake-up of both sides. The kernel doubles the value for its bookkeeping and caps
// it at net.core.wmem_max; a failure only leaves the smaller buffer. Bounded by the
// largest message, so a peer that stops reading pins no more kernel memory than the
// one message the sender had to hold anyway.
void growSendBuffer(int fd, size_t messageBytes) {
    if (messageBytes <= kDefaultSendBufferBytes)
        return;
    const int bytes = static_cast<int>(messageBytes);  // at most kMaxDrainBytes + a header
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
}

// In-flight bytes past which the kernel is asked what is still unread, so an idle
// or busy connection's count does not grow without bound: one ioctl per this much
// output.
constexpr size_t kRefreshAfterBytes = 16u << 10;

// Sends what the socket takes of header + data from byte *sent on and adds what
// went to *sent. STATUS_OK, STATUS_WOULD_BLOCK when the socket is full, or a failure.
status_t sendSome(int fd, const uint8_t* header, const Parcel& data, size_t* sent) {
    struct iovec parts[2];
    size_t partCount = 0;
    size_t offset = *sent;
    if (offset < kHeaderSize) {
        parts[partCount++] = {const_cast<uint8_t*>(header + offset), kHeaderSize - offset};
        offset = 0;
    } else {
        offset -= kHeaderSize;
    }
    if (data.dataSize() > offset) {
        parts[partCount++] = {const_cast<uint8_t*>(data.data() + offset), data.dataSize() - offset};
    }

    struct msghdr message = {};
    message.msg_iov = parts;
    message.msg_iovlen = partCount;

    // The fds go with the first byte of the message and only with it.
    const std::vector<UniqueFd>& fds = data.objectFds();
    if (*sent == 0)
        growSendBuffer(fd, kHeaderSize + data.dataSize());
    alignas(struct cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    if (*sent == 0 && !fds.empty()) {
        size_t bytes = sizeof(int) * fds.size();
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(bytes);
        struct cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(bytes);
        int* out = reinterpret_cast<int*>(CMSG_DATA(cmsg));
        for (size_t i = 0; i < fds.size(); ++i)
            out[i] = fds[i].get();
    }

    for (;;) {
        ssize_t written = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0) {
            *sent += static_cast<size_t>(written);
            return STATUS_OK;
        }
        if (errno != EINTR)
            return statusFromErrno(errno);
    }
}

}  // namespace

int unreadByPeer(int fd) {
    // The kernel's count of our buffers the peer has not read to the end.
    int unread = 0;
    return ::ioctl(fd, SIOCOUTQ, &unread) == 0 ? unread : -1;
}

status_t trySendMessage(int fd, Header header, const Parcel& data, size_t* sent) {
    uint8_t encoded[kHeaderSize];
    if (!frameHeader(header, data, encoded))
        return STATUS_TOO_LARGE;
    const size_t total = kHeaderSize + data.dataSize();
    *sent = 0;
    status_t status = STATUS_OK;
    while (status == STATUS_OK && *sent < total)
        status = sendSome(fd, encoded, data, sent);
    return status;
}

status_t sendMessage(int fd, Header header, const Parcel& data, int64_t deadlineMs) {
    uint8_t encoded[kHeaderSize];
    if (!frameHeader(header, data, encoded))
        return STATUS_TOO_LARGE;
    size_t total = kHeaderSize + data.dataSize();
    size_t sent = 0;
    return stepUntil(
        fd, POLLOUT, deadlineMs, [&] { return sendSome(fd, encoded, data, &sent); },
        [&] { return sent == total; });
}

MessageWriter::MessageWriter(size_t maxQueuedBytes, size_t maxQueuedFds)
    : mMaxQueued(maxQueuedBytes), mMaxQueuedFds(maxQueuedFds) {}

void MessageWriter::push(const uint8_t* header, Parcel data, size_t sent) {
    Pending& pending = mQueue.emplace_back();
    ::memcpy(pending.header, header, kHeaderSize);
    mQueuedBytes += kHeaderSize + data.dataSize() - sent;
    mHeldBytes += kHeaderSize + data.dataSize();
    mQueuedFds += data.objectFds().size();
    pending.data = std::move(data);
    pending.sent = sent;
}

void MessageWriter::pop(std::vector<Parcel>* sent) {
    Pending& pending = mQueue.front();
    mQueuedFds -= pending.data.objectFds().size();
    mHeldBytes -= kHeaderSize + pending.data.dataSize();
    if (sent != nullptr)
        sent->push_back(std::move(pending.data));
    mQueue.pop_front();
}

status_t MessageWriter::queue(Header header, Parcel data) {
    uint8_t encoded[kHeaderSize];
    if (!frameHeader(header, data, encoded))
        return STATUS_TOO_LARGE;
    if (mQueuedBytes + kHeaderSize + data.dataSize() > mMaxQueued ||
        mQueuedFds + data.objectFds().size() > mMaxQueuedFds) {
        return STATUS_LIMIT_REACHED;
    }
    push(encoded, std::move(data), 0);
    return STATUS_OK;
}

status_t MessageWriter::send(int fd, Header header, Parcel data, std::vector<Parcel>* sent) {
    if (!mQueue.empty()) {
        if (status_t status = queue(header, std::move(data)); status != STATUS_OK)
            return status;
        return flush(fd, sent);
    }
    uint8_t encoded[kHeaderSize];
    if (!frameHeader(header, data, encoded))
        return STATUS_TOO_LARGE;
    const size_t total = kHeaderSize + data.dataSize();
    size_t written = 0;
    status_t status = STATUS_OK;
    while (status == STATUS_OK && written < total) {
        const size_t before = written;
        status = sendSome(fd, encoded, data, &written);
        if (status == STATUS_OK)
            sentToKernel(written - before, before == 0 ? data.objectFds().size() : 0, fd);
    }
    if (status == STATUS_OK) {
        if (sent != nullptr)
            sent->push_back(std::move(data));
        return STATUS_OK;
    }
    if (status == STATUS_DEAD_OBJECT)
        return status;
    // The rest waits, as if it had been queued and partly flushed; a failure other
    // than a full socket (no kernel memory for now) is met again by the next flush.
    if (total - written > mMaxQueued || data.objectFds().size() > mMaxQueuedFds)
        return STATUS_LIMIT_REACHED;
    push(encoded, std::move(data), written);
    return STATUS_WOULD_BLOCK;
}

status_t MessageWriter::flush(int fd, std::vector<Parcel>* sent) {
    while (!mQueue.empty()) {
        Pending& pending = mQueue.front();
        size_t total = kHeaderSize + pending.data.dataSize();
        size_t before = pending.sent;
        status_t status = sendSome(fd, pending.header, pending.data, &pending.sent);
        mQueuedBytes -= pending.sent - before;
        if (status == STATUS_OK)
            sentToKernel(pending.sent - before, before == 0 ? pending.data.objectFds().size() : 0,
                         fd);
        if (status != STATUS_OK)
            return status;
        if (pending.sent == total)
            pop(sent);
    }
    return STATUS_OK;
}

void MessageWriter::sentToKernel(size_t bytes, size_t fds, int fd) {
    mInFlightBytes += bytes;
    mInFlightFds += fds;
    if (mInFlightBytes > kRefreshAfterBytes)
        (void)refreshInFlight(fd);
}

bool MessageWriter::refreshInFlight(int fd) {
    if (mInFlightBytes == 0 && mInFlightFds == 0)
        return false;
    const int unread = unreadByPeer(fd);
    if (unread < 0)
        return true;  // not known: keep the bound
    if (unread <= 0) {
        mInFlightBytes = 0;
        mInFlightFds = 0;
        return false;
    }
    mInFlightBytes = std::min(mInFlightBytes, static_cast<size_t>(unread));
    return true;
}

}  // namespace platform::wire
