// Reading framed messages: a small state machine (header, then data) fed by reads.
//
// The reader reads ahead only at a message boundary and otherwise asks for exactly
// the rest of the part it is in, which is what keeps fds aligned with their
// message (see message_reader.h).
#include "message_reader.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>
#include <utility>

#include "socket_wait.h"
#include "unix_socket.h"

namespace platform::wire {

MessageReader::MessageReader(size_t maxDataBytes, size_t maxFds)
    : mMaxData(maxDataBytes), mMaxFds(maxFds < kMaxFds ? maxFds : kMaxFds) {}

bool MessageReader::partial() const {
    return mPhase == Phase::Data || mPhase == Phase::Drain || buffered() > 0 ||
           (mAheadFds && (!mAheadFds->fds.empty() || mAheadFds->bad));
}

size_t MessageReader::heldFds() const {
    return mFds.size() + (mAheadFds ? mAheadFds->fds.size() : 0);
}

uint8_t* MessageReader::buffer(size_t* length) {
    if (mPhase == Phase::Header) {
        const size_t have = buffered();
        if (have == 0) {
            // A message boundary: read ahead. Fds no header claimed are stale now.
            mAheadStart = 0;
            mAheadEnd = 0;
            mAheadFds.reset();
            *length = kAheadBytes;
            return mAhead;
        }
        // Part of a header is here: ask for exactly the rest, right after it.
        if (mAheadStart != 0) {
            ::memmove(mAhead, mAhead + mAheadStart, have);
            if (mAheadFds)
                mAheadFds->at -= mAheadStart;  // they belong to this header or none
            mAheadStart = 0;
            mAheadEnd = have;
        }
        *length = kHeaderSize - have;
        return mAhead + have;
    }
    // Buffered data was consumed before this is asked for (parse()).
    const size_t left = mMessage.header.dataSize - mDataFill;
    if (mPhase == Phase::Drain) {
        if (!mScratch)
            mScratch.reset(new uint8_t[kScratchBytes]);
        *length = left < kScratchBytes ? left : kScratchBytes;
        return mScratch.get();
    }
    *length = left;
    return mDataStart + mDataFill;
}

// Where the last header that starts in the read-ahead bytes [0, mAheadEnd) begins,
// walking the headers from the boundary the read started at.
size_t MessageReader::lastHeaderStart() const {
    size_t start = 0;
    for (;;) {
        if (mAheadEnd - start < kHeaderSize)
            return start;
        const uint64_t next = start + kHeaderSize + uint64_t{loadWord(mAhead + start + 16)};
        if (next >= mAheadEnd)
            return start;
        start = static_cast<size_t>(next);
    }
}

namespace {

bool sameSender(const std::optional<Credentials>& a, const std::optional<Credentials>& b) {
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->pid == b->pid && a->uid == b->uid && a->gid == b->gid);
}

}  // namespace

status_t MessageReader::commit(size_t n, std::vector<UniqueFd> fds, bool truncated,
                               const std::optional<Credentials>& sender) {
    if (mError != STATUS_OK)
        return mError;
    if (mPhase == Phase::Complete)
        return STATUS_BAD_VALUE;  // take() the last message first
    if (mPhase == Phase::Header && mAheadEnd == 0) {
        // A read-ahead read (see buffer()).
        mAheadEnd = n;
        mAheadSender = sender;
        if (!fds.empty() || truncated) {
            // More fds than any message may carry spoil it at once, and close now
            // rather than wait for a header that may never come.
            const bool bad = truncated || fds.size() > mMaxFds;
            if (bad)
                fds.clear();
            mAheadFds = AheadFds{std::move(fds), lastHeaderStart(), bad};
        }
        return parse();
    }
    // An exact read of the rest of a header or payload: no fds belong here, and the
    // bytes must come from whoever sent the message's first ones.
    if (!fds.empty() || truncated)
        mSpoiled = true;  // the fds close with `fds`
    if (!sameSender(sender, mPhase == Phase::Header ? mAheadSender : mMessage.sender))
        mSpoiled = true;
    if (mPhase == Phase::Header) {
        mAheadEnd += n;
        return parse();
    }
    mDataFill += n;
    if (mDataFill == mMessage.header.dataSize)
        finishMessage();
    return STATUS_OK;
}

status_t MessageReader::parse() {
    while (mPhase != Phase::Complete) {
        if (mPhase == Phase::Header) {
            if (buffered() < kHeaderSize)
                return STATUS_OK;
            if (mAheadFds && mAheadFds->at == mAheadStart) {
                mFds = std::move(mAheadFds->fds);
                mSpoiled = mSpoiled || mAheadFds->bad;
                mAheadFds.reset();
            }
            const uint8_t* header = mAhead + mAheadStart;
            mAheadStart += kHeaderSize;
            if (status_t status = finishHeader(header); status != STATUS_OK) {
                mError = status;
                return status;
            }
            continue;
        }
        const size_t have = buffered();
        if (have == 0)
            return STATUS_OK;
        const size_t left = mMessage.header.dataSize - mDataFill;
        const size_t take = have < left ? have : left;
        if (mPhase == Phase::Data)
            ::memcpy(mDataStart + mDataFill, mAhead + mAheadStart, take);
        mAheadStart += take;
        mDataFill += take;
        if (mDataFill == mMessage.header.dataSize)
            finishMessage();
    }
    return STATUS_OK;
}

status_t MessageReader::finishHeader(const uint8_t* bytes) {
    Header header = decodeHeader(bytes);
    if ((header.kind != kKindCall && header.kind != kKindReply) ||
        header.dataSize > kMaxDrainBytes || header.fdCount > kMaxFds) {
        return STATUS_BAD_VALUE;
    }
    mMessage.header = header;
    mMessage.status = STATUS_OK;
    mMessage.sender = mAheadSender;
    if (mSpoiled || mFds.size() != header.fdCount || header.fdCount > mMaxFds) {
        mMessage.status = STATUS_BAD_VALUE;
    } else if (header.dataSize > mMaxData) {
        mMessage.status = STATUS_TOO_LARGE;
    }
    mDataFill = 0;
    mPhase = Phase::Data;
    if (mMessage.status == STATUS_OK && header.dataSize > 0) {
        mDataStart = mMessage.data.prepareReceive(header.dataSize);
        if (mDataStart == nullptr)
            mMessage.status = STATUS_NO_MEMORY;
    }
    if (mMessage.status != STATUS_OK) {
        mFds.clear();  // closes what came with it
        mPhase = Phase::Drain;
    }
    if (header.dataSize == 0)
        finishMessage();
    return STATUS_OK;
}

void MessageReader::finishMessage() {
    if (mSpoiled)
        mMessage.status = STATUS_BAD_VALUE;  // fds came with the data
    if (mMessage.status == STATUS_OK) {
        // A parcel that does not decode whole keeps its valid prefix readable; the
        // receiver sees the rest as malformed.
        (void)mMessage.data.finishReceive(std::move(mFds));
    } else {
        mMessage.data.clear();
    }
    mFds.clear();
    mPhase = Phase::Complete;
}

Message MessageReader::take() {
    Message out = std::move(mMessage);
    mMessage = Message();
    mDataFill = 0;
    mDataStart = nullptr;
    mSpoiled = false;
    mPhase = Phase::Header;
    if (buffered() > 0)
        (void)parse();  // the next message may be here already; a failure stays in mError
    return out;
}

status_t readOnce(int fd, MessageReader* reader, bool* drained, EmptySocket empty) {
    size_t length = 0;
    uint8_t* at = reader->buffer(&length);
    struct iovec part = {at, length};
    alignas(struct cmsghdr)
        uint8_t control[CMSG_SPACE(sizeof(int) * kMaxFds) + CMSG_SPACE(sizeof(struct ucred))];
    struct msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);

    ssize_t got;
    for (;;) {
        got = ::recvmsg(fd, &message,
                        MSG_CMSG_CLOEXEC | (empty == EmptySocket::Wait ? 0 : MSG_DONTWAIT));
        if (got >= 0)
            break;
        if (errno != EINTR)
            return statusFromErrno(errno);
    }

    std::vector<UniqueFd> fds;
    std::optional<Credentials> sender;
    for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
            header->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
            struct ucred credentials;
            ::memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
            // Bytes sent before credentials were asked for carry none: pid 0 and the
            // overflow ids. Unknown then, never taken for the nobody user.
            sender = credentials.pid > 0
                         ? Credentials{credentials.pid, credentials.uid, credentials.gid}
                         : Credentials{};
            continue;
        }
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const uint8_t* data = CMSG_DATA(header);
        for (size_t i = 0; i < count; ++i) {
            int received;
            ::memcpy(&received, data + i * sizeof(int), sizeof(int));
            fds.emplace_back(received);
        }
    }
    bool truncated = (message.msg_flags & MSG_CTRUNC) != 0;
    if (got == 0)
        return STATUS_DEAD_OBJECT;  // fds (if any) close with `fds`
    if (drained != nullptr)
        *drained = static_cast<size_t>(got) < length;
    return reader->commit(static_cast<size_t>(got), std::move(fds), truncated, sender);
}

void discardInput(int fd, size_t maxBytes) {
    uint8_t scratch[16u << 10];
    alignas(struct cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    for (size_t discarded = 0; discarded < maxBytes;) {
        struct iovec part = {scratch, sizeof(scratch)};
        struct msghdr message = {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); got >= 0 && header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received;
                ::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                UniqueFd closing(received);
            }
        }
        if (got <= 0)
            return;
        discarded += static_cast<size_t>(got);
    }
}

status_t readMessage(int fd, MessageReader* reader, int64_t deadlineMs, FirstStep first) {
    // A short read means the socket is empty for now: the next step waits rather
    // than reading again into an EAGAIN.
    bool wait = first == FirstStep::Wait;
    const status_t status = stepUntil(
        fd, POLLIN, deadlineMs,
        [&]() -> status_t {
            if (std::exchange(wait, false))
                return STATUS_WOULD_BLOCK;
            return readOnce(fd, reader, &wait);
        },
        [&] { return reader->hasMessage() || reader->error() != STATUS_OK; });
    return status != STATUS_OK ? status : reader->error();
}

}  // namespace platform::wire
