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

// Output queue for an event loop: messages waiting for a full socket, bounded in
// bytes and in the fds their parcels hold, so a peer that stops reading cannot make
// us hold unbounded memory or fds.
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
    size_t queuedBytes() const { return mQueuedBytes; }
    // Fds held by queued messages (closed once their message is written whole).
    size_t queuedFds() const { return mQueuedFds; }

  private:
    void push(const uint8_t* header, Parcel data, size_t sent);
    void pop(std::vector<Parcel>* sent);

    struct Pending {
        uint8_t header[kHeaderSize];
        Parcel data;
        size_t sent = 0;  // bytes of header + data already written
    };
    size_t mMaxQueued;
    size_t mMaxQueuedFds;
    size_t mQueuedBytes = 0;
    size_t mQueuedFds = 0;
    std::deque<Pending> mQueue;
};

}  // namespace platform::wire
