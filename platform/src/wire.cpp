// Framed messages over AF_UNIX stream sockets.
//
// The reader is a small state machine (header, then data) that reads ahead only at
// a message boundary and otherwise asks for exactly the rest of the part it is in,
// which is what keeps fds aligned with their message (see wire.h). Errno is turned into a status
// here and nowhere else in the transport. All sends use MSG_NOSIGNAL: a peer that has gone away is
// a STATUS_DEAD_OBJECT, never a SIGPIPE.
#include "wire.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

#include <cstring>
#include <utility>

namespace platform::wire {

namespace {

void storeWord(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t loadWord(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void encodeHeader(const Header& header, uint8_t* out) {
    storeWord(out + 0, header.kind);
    storeWord(out + 4, header.code);
    storeWord(out + 8, header.flags);
    storeWord(out + 12, header.callId);
    storeWord(out + 16, header.dataSize);
    storeWord(out + 20, header.fdCount);
}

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

Header decodeHeader(const uint8_t* in) {
    Header header;
    header.kind = loadWord(in + 0);
    header.code = loadWord(in + 4);
    header.flags = loadWord(in + 8);
    header.callId = loadWord(in + 12);
    header.dataSize = loadWord(in + 16);
    header.fdCount = loadWord(in + 20);
    return header;
}

// Milliseconds left until `deadlineMs` for poll(): -1 for no deadline, 0 when past.
int pollTimeout(int64_t deadlineMs) {
    if (deadlineMs < 0)
        return -1;
    int64_t left = deadlineMs - monotonicMs();
    if (left <= 0)
        return 0;
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

// Waits until `fd` is ready for `events`. STATUS_OK, STATUS_TIMED_OUT, or
// STATUS_DEAD_OBJECT when the socket reports an error.
status_t waitFor(int fd, short events, int64_t deadlineMs) {
    for (;;) {
        struct pollfd entry = {fd, events, 0};
        int ready = ::poll(&entry, 1, pollTimeout(deadlineMs));
        if (ready > 0) {
            // Hang-up with bytes still queued is left to the read to find out, so a
            // reply sent just before the peer closed is still read.
            if ((entry.revents & (POLLERR | POLLNVAL)) && !(entry.revents & events)) {
                return STATUS_DEAD_OBJECT;
            }
            return STATUS_OK;
        }
        if (ready == 0)
            return STATUS_TIMED_OUT;
        if (errno != EINTR)
            return STATUS_DEAD_OBJECT;
    }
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

// Sends what the socket takes of header + data from byte *sent on and adds what
// went to *sent. STATUS_OK, STATUS_WOULD_BLOCK when the socket is full, or a failure.
status_t sendSome(int fd, const uint8_t* header, const Parcel& data, size_t* sent) {
    struct iovec parts[2];
    int partCount = 0;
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
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return STATUS_WOULD_BLOCK;
        if (errno == ENOBUFS || errno == ENOMEM)
            return STATUS_NO_MEMORY;
        if (errno == ETOOMANYREFS)
            return STATUS_LIMIT_REACHED;
        return STATUS_DEAD_OBJECT;
    }
}

}  // namespace

int64_t monotonicMs() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// ---------------------------------------------------------------------------------
// MessageReader

MessageReader::MessageReader(size_t maxDataBytes) : mMaxData(maxDataBytes) {}

uint8_t* MessageReader::buffer(size_t* length) {
    mReadingAhead = false;
    if (!mInData) {
        const size_t have = buffered();
        if (have == 0) {
            // A message boundary: read ahead. Fds no header claimed are stale now.
            mAheadStart = 0;
            mAheadEnd = 0;
            mAheadFdsPending = false;
            mAheadFds.clear();
            mReadingAhead = true;
            *length = kAheadBytes;
            return mAhead;
        }
        // Part of a header is here: ask for exactly the rest, right after it.
        if (mAheadStart != 0) {
            ::memmove(mAhead, mAhead + mAheadStart, have);
            if (mAheadFdsPending)
                mAheadFdsAt -= mAheadStart;  // they belong to this header or none
            mAheadStart = 0;
            mAheadEnd = have;
        }
        *length = kHeaderSize - have;
        return mAhead + have;
    }
    // Buffered data was consumed before this is asked for (parse()).
    size_t left = mMessage.header.dataSize - mDataFill;
    if (mDraining) {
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

status_t MessageReader::commit(size_t n, std::vector<UniqueFd> fds, bool truncated) {
    if (mError != STATUS_OK)
        return mError;
    if (mComplete)
        return STATUS_BAD_VALUE;  // take() the last message first
    if (mReadingAhead) {
        mReadingAhead = false;
        mAheadEnd = n;
        if (!fds.empty() || truncated) {
            mAheadFdsPending = true;
            mAheadFdsBad = truncated || fds.size() > kMaxFds;
            mAheadFds = std::move(fds);
            mAheadFdsAt = lastHeaderStart();
        }
        return parse();
    }
    // An exact read of the rest of a header or payload: no fds belong here.
    if (!fds.empty() || truncated)
        mBadFds = true;  // the fds close with `fds`
    if (!mInData) {
        mAheadEnd += n;
        return parse();
    }
    mDataFill += n;
    if (mDataFill == mMessage.header.dataSize)
        finishMessage();
    return STATUS_OK;
}

status_t MessageReader::parse() {
    while (!mComplete) {
        if (!mInData) {
            if (buffered() < kHeaderSize)
                return STATUS_OK;
            if (mAheadFdsPending && mAheadFdsAt == mAheadStart) {
                mAheadFdsPending = false;
                mFds = std::move(mAheadFds);
                mAheadFds.clear();
                if (mAheadFdsBad)
                    mBadFds = true;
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
        if (!mDraining)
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
    if (mBadFds || mFds.size() != header.fdCount) {
        mMessage.status = STATUS_BAD_VALUE;
    } else if (header.dataSize > mMaxData) {
        mMessage.status = STATUS_TOO_LARGE;
    }
    if (mMessage.status != STATUS_OK)
        mFds.clear();  // closes what came with it
    mInData = true;
    mDataFill = 0;
    mDraining = mMessage.status != STATUS_OK;
    if (!mDraining && header.dataSize > 0) {
        mDataStart = mMessage.data.prepareReceive(header.dataSize);
        if (mDataStart == nullptr) {
            mMessage.status = STATUS_NO_MEMORY;
            mFds.clear();
            mDraining = true;
        }
    }
    if (header.dataSize == 0)
        finishMessage();
    return STATUS_OK;
}

void MessageReader::finishMessage() {
    if (mBadFds)
        mMessage.status = STATUS_BAD_VALUE;  // fds came with the data
    if (mMessage.status == STATUS_OK) {
        // A parcel that does not decode whole keeps its valid prefix readable; the
        // receiver sees the rest as malformed.
        (void)mMessage.data.finishReceive(std::move(mFds));
    } else {
        mMessage.data.clear();
    }
    mFds.clear();
    mComplete = true;
}

Message MessageReader::take() {
    Message out = std::move(mMessage);
    mMessage = Message();
    mDataFill = 0;
    mDataStart = nullptr;
    mInData = false;
    mDraining = false;
    mBadFds = false;
    mComplete = false;
    if (buffered() > 0)
        (void)parse();  // the next message may be here already; a failure stays in mError
    return out;
}

bool MessageReader::midMessage() const {
    return !mComplete && (buffered() > 0 || mInData);
}

status_t readOnce(int fd, MessageReader* reader, bool* drained) {
    size_t length = 0;
    uint8_t* at = reader->buffer(&length);
    struct iovec part = {at, length};
    alignas(struct cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    struct msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);

    ssize_t got;
    for (;;) {
        got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (got >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return STATUS_WOULD_BLOCK;
        return STATUS_DEAD_OBJECT;
    }

    std::vector<UniqueFd> fds;
    for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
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
    return reader->commit(static_cast<size_t>(got), std::move(fds), truncated);
}

// Runs `step` until `done()`, waiting for `events` on `fd` whenever a step would
// block. Returns the first failure of a step or of the wait.
template <typename Step, typename Done>
status_t stepUntil(int fd, short events, int64_t deadlineMs, Step step, Done done) {
    while (!done()) {
        status_t status = step();
        if (status == STATUS_WOULD_BLOCK)
            status = waitFor(fd, events, deadlineMs);
        if (status != STATUS_OK)
            return status;
    }
    return STATUS_OK;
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

// ---------------------------------------------------------------------------------
// Sending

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

MessageWriter::MessageWriter(size_t maxQueuedBytes) : mMaxQueued(maxQueuedBytes) {}

status_t MessageWriter::queue(Header header, Parcel data) {
    uint8_t encoded[kHeaderSize];
    if (!frameHeader(header, data, encoded))
        return STATUS_TOO_LARGE;
    size_t bytes = kHeaderSize + data.dataSize();
    if (mQueuedBytes + bytes > mMaxQueued)
        return STATUS_LIMIT_REACHED;
    Pending& pending = mQueue.emplace_back();
    ::memcpy(pending.header, encoded, kHeaderSize);
    pending.data = std::move(data);
    mQueuedBytes += bytes;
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
    while (status == STATUS_OK && written < total)
        status = sendSome(fd, encoded, data, &written);
    if (status == STATUS_OK) {
        if (sent != nullptr)
            sent->push_back(std::move(data));
        return STATUS_OK;
    }
    if (status == STATUS_DEAD_OBJECT)
        return status;
    // The rest waits, as if it had been queued and partly flushed; a failure other
    // than a full socket (no kernel memory for now) is met again by the next flush.
    if (total - written > mMaxQueued)
        return STATUS_LIMIT_REACHED;
    Pending& pending = mQueue.emplace_back();
    ::memcpy(pending.header, encoded, kHeaderSize);
    pending.data = std::move(data);
    pending.sent = written;
    mQueuedBytes += total - written;
    return STATUS_WOULD_BLOCK;
}

status_t MessageWriter::flush(int fd, std::vector<Parcel>* sent) {
    while (!mQueue.empty()) {
        Pending& pending = mQueue.front();
        size_t total = kHeaderSize + pending.data.dataSize();
        size_t before = pending.sent;
        status_t status = sendSome(fd, pending.header, pending.data, &pending.sent);
        mQueuedBytes -= pending.sent - before;
        if (status != STATUS_OK)
            return status;
        if (pending.sent == total) {
            if (sent != nullptr)
                sent->push_back(std::move(pending.data));
            mQueue.pop_front();
        }
    }
    return STATUS_OK;
}

}  // namespace platform::wire
