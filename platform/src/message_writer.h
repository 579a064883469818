// Writing framed messages to a stream socket: one at once, or queued for an event loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/ipc.h"
#include "platform/status.h"
#include "wire_format.h"

namespace platform::wire {

// Sends header and data in one sendmsg where the socket takes it whole, with the
// parcel's fds; waits (poll) while the socket is full. Fills in dataSize and
// fdCount itself. STATUS_OK, STATUS_DEAD_OBJECT (peer gone), STATUS_TIMED_OUT, or
// STATUS_TOO_LARGE before anything is sent. Never raises SIGPIPE. Works on
// blocking and non-blocking sockets.
[[nodiscard]] status_t sendMessage(int fd, Header header, const Parcel& data, int64_t deadlineMs);

// What the kernel still holds of what was sent on stream socket `fd` and the peer
// has not read (never less than the unread bytes), or -1 when it cannot say.
int unreadByPeer(int fd);

// One attempt at sending a whole message without waiting: STATUS_OK when all of it
// went, STATUS_WOULD_BLOCK when the socket was full (*sent says how much went; a
// message part sent leaves the stream unframeable), STATUS_DEAD_OBJECT, or
// STATUS_TOO_LARGE before anything is sent.
[[nodiscard]] status_t trySendMessage(int fd, Header header, const Parcel& data, size_t* sent);

// Output queue for an event loop: messages waiting for a full socket, bounded in
// bytes and in the fds their parcels hold, so a peer that stops reading cannot make
// us hold unbounded memory or fds.
//
// It also keeps what it has handed the kernel that the peer may not have read yet:
// on a stream socket the kernel holds sent bytes, and the fds that came with them,
// in the peer's receive queue until the peer reads them, whatever we do with our
// end. Those are counted from the send until the kernel says (SIOCOUTQ) that
// nothing sent is left unread; the counts are an upper bound, never less than what
// is there.
class MessageWriter {
  public:
    explicit MessageWriter(size_t maxQueuedBytes, size_t maxQueuedFds = kMaxFds);

    // Queues a message (the parcel moves in, keeping its fds open until sent).
    // STATUS_OK, or STATUS_LIMIT_REACHED when it would take the queue past a bound.
    [[nodiscard]] status_t queue(Header header, Parcel data);
    // Writes what the socket takes: STATUS_OK when the queue is empty,
    // STATUS_WOULD_BLOCK when some is left (wait for EPOLLOUT), STATUS_DEAD_OBJECT.
    // Parcels written whole go to `*sent` when given (so the caller chooses when
    // their fds are closed), else are freed at once.
    [[nodiscard]] status_t flush(int fd, std::vector<Parcel>* sent = nullptr);
    // queue() and flush() in one, without queueing when nothing waits before the
    // message: it goes straight from `data`, and only what the socket did not take
    // is queued. STATUS_OK when all went, STATUS_WOULD_BLOCK when some is queued,
    // STATUS_DEAD_OBJECT, or queue()'s failures.
    [[nodiscard]] status_t send(int fd, Header header, Parcel data,
                                std::vector<Parcel>* sent = nullptr);

    bool empty() const { return mQueue.empty(); }
    // Bytes of queued output not yet written (what shrinks as the peer reads).
    size_t queuedBytes() const { return mQueuedBytes; }
    // Memory the queued messages hold: each whole, however much of it went.
    size_t heldBytes() const { return mHeldBytes; }
    // Fds held by queued messages (closed once their message is written whole).
    size_t queuedFds() const { return mQueuedFds; }

    // Sent to the kernel and perhaps not read by the peer yet (upper bounds).
    size_t inFlightBytes() const { return mInFlightBytes; }
    size_t inFlightFds() const { return mInFlightFds; }
    // Asks the kernel how much of what was sent is still unread: when nothing is,
    // both counts go to zero; otherwise the bytes are lowered to what the kernel
    // holds. Returns whether anything sent may still be unread.
    bool refreshInFlight(int fd);

  private:
    void push(const uint8_t* header, Parcel data, size_t sent);
    void pop(std::vector<Parcel>* sent);
    // Counts what one sendSome() handed the kernel.
    void sentToKernel(size_t bytes, size_t fds, int fd);

    struct Pending {
        uint8_t header[kHeaderSize];
        Parcel data;
        size_t sent = 0;  // bytes of header + data already written
    };
    size_t mMaxQueued;
    size_t mMaxQueuedFds;
    size_t mQueuedBytes = 0;
    size_t mHeldBytes = 0;
    size_t mQueuedFds = 0;
    size_t mInFlightBytes = 0;
    size_t mInFlightFds = 0;
    std::deque<Pending> mQueue;
};

}  // namespace platform::wire
