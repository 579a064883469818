// Framed messages over AF_UNIX stream sockets: the bytes every call and reply take.
//
// A message is a 24-byte header followed by `dataSize` bytes of parcel data; the
// parcel's fds travel as SCM_RIGHTS with the message's first byte. A stream socket
// (rather than a datagram one) lets a 1 MiB parcel through without raising socket
// buffer limits. The kernel hands fds over with the read that takes the first byte
// of the segment they were sent with, and ends that read right after the segment,
// so a read never brings the fds of a message whose first byte it does not hold:
// the reader (below) uses that to tell which message fds belong to, and fds arriving
// at any other moment are a peer's fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/ipc.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace platform::wire {

enum : uint32_t {
    kKindCall = 0x4C4C4143,   // "CALL" in little-endian bytes
    kKindReply = 0x594C5052,  // "RPLY"
};

struct Header {
    uint32_t kind = 0;      // kKindCall or kKindReply
    uint32_t code = 0;      // a call's code; a reply's status (a status_t)
    uint32_t flags = 0;     // a call's flags (FLAG_ONEWAY); 0 in a reply
    uint32_t callId = 0;    // chosen by the caller, echoed by the reply
    uint32_t dataSize = 0;  // bytes of parcel data after the header
    uint32_t fdCount = 0;   // fds sent with the header
};
constexpr size_t kHeaderSize = 24;

// The kernel passes at most 253 fds in one message (SCM_MAX_FD).
constexpr size_t kMaxFds = 253;
// A declared size above the reader's limit is read and discarded so the connection
// survives (the message fails with STATUS_TOO_LARGE); above this bound no
// well-behaved peer could have sent it, and the connection is dropped instead.
constexpr size_t kMaxDrainBytes = 64u << 20;

struct Message {
    Header header;
    // STATUS_OK; STATUS_TOO_LARGE: the data was over the reader's limit and was
    // discarded; STATUS_BAD_VALUE: the fds did not match the header (or control data
    // was truncated): they were closed and the data discarded. Only with STATUS_OK
    // does `data` hold anything (checked with Parcel::finishReceive).
    status_t status = STATUS_OK;
    Parcel data;
};

// Decodes one direction of a connection, however the bytes are split.
//
// At a message boundary the reader offers kAheadBytes at once, so a small message
// (a header and its parcel, sent with one sendmsg) comes in one read; whatever of
// the following messages came with it stays buffered for the next take(). Past the
// read-ahead it asks for exactly the rest of the current header or payload, so a
// large payload goes straight into its parcel and no read but a read-ahead one can
// cross into the next message. Fds: the kernel ends a read right after the segment
// that carried fds, and a sender's fds ride with the first byte of its message, so
// the fds of a read-ahead read belong to the last message whose header starts in it;
// fds arriving with any other read are a peer's fault and spoil the current message.
class MessageReader {
  public:
    explicit MessageReader(size_t maxDataBytes = kParcelMaxBytes);

    // Where the next bytes go and at most how many (*length > 0).
    uint8_t* buffer(size_t* length);
    // `n` bytes were written at buffer(); `fds` arrived with them; `truncated`
    // means the kernel reported MSG_CTRUNC. Returns STATUS_OK, or STATUS_BAD_VALUE
    // when the stream cannot be framed any more (unknown kind, a size past
    // kMaxDrainBytes, an fd count past kMaxFds): the connection must be dropped.
    status_t commit(size_t n, std::vector<UniqueFd> fds, bool truncated);

    bool hasMessage() const { return mComplete; }
    // Takes the complete message; the reader goes on with the next one, which may
    // already be complete from buffered bytes (check hasMessage() and error() again).
    Message take();
    // STATUS_BAD_VALUE once buffered bytes turned out not to frame (found by take());
    // the connection must be dropped. STATUS_OK otherwise.
    status_t error() const { return mError; }
    // Some bytes of a message have arrived but not all (end of stream now tears it).
    bool midMessage() const;

    // Bytes read ahead at a message boundary.
    static constexpr size_t kAheadBytes = 256;

  private:
    size_t buffered() const { return mAheadEnd - mAheadStart; }
    // Consumes buffered bytes until a message is complete or the buffer is empty.
    status_t parse();
    size_t lastHeaderStart() const;
    status_t finishHeader(const uint8_t* bytes);
    void finishMessage();

    size_t mMaxData;
    // Read-ahead bytes not yet consumed are [mAheadStart, mAheadEnd).
    uint8_t mAhead[kAheadBytes];
    size_t mAheadStart = 0;
    size_t mAheadEnd = 0;
    bool mReadingAhead = false;  // the last buffer() offered a read-ahead
    // Fds of a read-ahead read, waiting for the header that starts at mAheadFdsAt.
    bool mAheadFdsPending = false;
    bool mAheadFdsBad = false;  // that read's control data was truncated
    std::vector<UniqueFd> mAheadFds;
    size_t mAheadFdsAt = 0;
    size_t mDataFill = 0;
    uint8_t* mDataStart = nullptr;  // the parcel's receive buffer
    bool mInData = false;
    bool mDraining = false;  // data is read into mScratch and thrown away
    bool mBadFds = false;    // fds arrived out of place or truncated
    bool mComplete = false;
    status_t mError = STATUS_OK;
    std::vector<UniqueFd> mFds;
    Message mMessage;
    // Made only when a message has to be thrown away: most connections never need it,
    // and the manager holds one reader per registered name.
    std::unique_ptr<uint8_t[]> mScratch;
    static constexpr size_t kScratchBytes = 4096;
};

// One recvmsg into `reader` (MSG_CMSG_CLOEXEC, room for kMaxFds). STATUS_OK when
// bytes came (then look at hasMessage()), STATUS_WOULD_BLOCK on EAGAIN,
// STATUS_DEAD_OBJECT at end of stream or on a connection error, or commit()'s
// STATUS_BAD_VALUE. `*drained` (optional) is set when fewer bytes came than there
// was room for: the socket had no more just then, so the caller may wait for it
// to become readable instead of asking again only to get EAGAIN.
status_t readOnce(int fd, MessageReader* reader, bool* drained = nullptr);

// Whether to try a read before waiting for the socket to become readable. A caller
// that has just sent a call knows the reply cannot be there yet.
enum class FirstStep { Read, Wait };

// Reads until a whole message is there. `deadlineMs` is on monotonicMs()'s clock,
// -1 for none. STATUS_OK, STATUS_TIMED_OUT, STATUS_DEAD_OBJECT, STATUS_BAD_VALUE.
status_t readMessage(int fd, MessageReader* reader, int64_t deadlineMs,
                     FirstStep first = FirstStep::Read);

// Sends header and data in one sendmsg where the socket takes it whole, with the
// parcel's fds; waits (poll) while the socket is full. Fills in dataSize and
// fdCount itself. STATUS_OK, STATUS_DEAD_OBJECT (peer gone), STATUS_TIMED_OUT.
// Never raises SIGPIPE. Works on blocking and non-blocking sockets.
status_t sendMessage(int fd, Header header, const Parcel& data, int64_t deadlineMs);

// Output queue for an event loop: messages waiting for a full socket, bounded so a
// peer that stops reading cannot make us hold unbounded memory.
class MessageWriter {
  public:
    explicit MessageWriter(size_t maxQueuedBytes);

    // Queues a message (the parcel moves in, keeping its fds open until sent).
    // STATUS_OK, or STATUS_LIMIT_REACHED when it would take the queue past its bound.
    status_t queue(Header header, Parcel data);
    // Writes what the socket takes: STATUS_OK when the queue is empty,
    // STATUS_WOULD_BLOCK when some is left (wait for EPOLLOUT), STATUS_DEAD_OBJECT.
    // Parcels written whole go to `*sent` when given (so the caller chooses when
    // their fds are closed), else are freed at once.
    status_t flush(int fd, std::vector<Parcel>* sent = nullptr);
    // queue() and flush() in one, without queueing when nothing waits before the
    // message: it goes straight from `data`, and only what the socket did not take
    // is queued. STATUS_OK when all went, STATUS_WOULD_BLOCK when some is queued,
    // STATUS_DEAD_OBJECT, or queue()'s failures.
    status_t send(int fd, Header header, Parcel data, std::vector<Parcel>* sent = nullptr);

    bool empty() const { return mQueue.empty(); }
    size_t queuedBytes() const { return mQueuedBytes; }

  private:
    struct Pending {
        uint8_t header[kHeaderSize];
        Parcel data;
        size_t sent = 0;  // bytes of header + data already written
    };
    size_t mMaxQueued;
    size_t mQueuedBytes = 0;
    std::deque<Pending> mQueue;
};

// Milliseconds on the monotonic clock.
int64_t monotonicMs();

}  // namespace platform::wire
