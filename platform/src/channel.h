// One connection served by an event loop, for the host and the manager alike: its
// socket, its reader and its bounded output queue.
//
// A channel reads whole messages and hands each to its owner, sends replies and
// one-way messages without ever waiting on the peer, and says whether it has output
// waiting for the socket. It is the one place where a connection's input and output
// are bounded: a message past the input bound is read and refused with
// STATUS_TOO_LARGE, and a peer that lets its output queue fill past the output
// bound is to be dropped. Not thread-safe: one thread at a time (the host's one-shot
// epoll arming, or the manager's single thread) has the channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ipc.h"
#include "wire.h"

namespace platform {

// The bounds of one channel.
struct ChannelLimits {
    size_t maxMessageBytes = kParcelMaxBytes;  // data of one incoming message
    size_t maxMessageFds = wire::kMaxFds;      // fds of one incoming message
    size_t maxQueuedBytes = 1u << 20;          // output waiting for the socket
    size_t maxQueuedFds = wire::kMaxFds;       // fds held by that output
    // Output past which the peer is read no further until it takes some, in bytes
    // and in fds (0: any).
    size_t pauseQueuedBytes = 0;
    size_t pauseQueuedFds = 0;
};

class Channel {
  public:
    // Takes `fd` (any mode: every read and write passes MSG_DONTWAIT).
    Channel(UniqueFd fd, const ChannelLimits& limits);

    int fd() const { return mFd.get(); }
    // Gives up the socket (the channel can do nothing more after it).
    UniqueFd releaseFd() { return std::move(mFd); }
    // Whether output waits for the socket (wait for it to be writable).
    bool wantsOutput() const { return !mWriter.empty(); }
    // Whether so much output waits that the peer is to be read no further for now.
    bool backedUp() const {
        return wantsOutput() &&
               (queuedBytes() > mPauseQueuedBytes || queuedFds() > mPauseQueuedFds);
    }
    size_t queuedBytes() const { return mWriter.queuedBytes(); }
    size_t queuedFds() const { return mWriter.queuedFds(); }
    // What the output holds for the peer: the queued messages, each whole, and
    // what was sent that the peer may not have read yet (the kernel holds it in the
    // peer's receive queue, fds included, until then).
    size_t outputBytes() const { return mWriter.heldBytes() + mWriter.inFlightBytes(); }
    size_t outputFds() const { return mWriter.queuedFds() + mWriter.inFlightFds(); }
    size_t inFlightFds() const { return mWriter.inFlightFds(); }
    // Asks the kernel what of the sent output is still unread (see MessageWriter);
    // whether anything may be.
    bool refreshInFlight() { return mWriter.refreshInFlight(mFd.get()); }
    // Part of a message has come and the rest not yet; the fds it holds so far.
    bool partial() const { return mReader.partial(); }
    size_t heldFds() const { return mReader.heldFds(); }
    size_t heldBytes() const { return mReader.heldBytes(); }

    // What the owner of a message wants next.
    enum class Next {
        Continue,  // go on with the next message
        Pause,     // stop here; the messages already read wait for the next receive()
        Drop,      // drop the connection
    };

    // Hands each whole message to `handle(Message&)`: first those an earlier turn
    // left, then what one read brings. The turn ends at the messages of one read (a
    // read-ahead holds a few small ones at most), or when the socket is empty: a
    // level-triggered loop reports what else is queued at once, without a read into
    // EAGAIN after every call, and other peers get their turn in between. Returns
    // false when the connection is to be dropped: end of stream, a socket error, a
    // stream that cannot be framed, or `handle` said so.
    // With EmptySocket::Wait the turn's one read waits on an empty socket as
    // readOnce() does.
    template <typename Handle>
    bool receive(Handle&& handle, wire::EmptySocket empty = wire::EmptySocket::Return);
    // Messages read but left by a paused turn (nothing may announce them again).
    bool hasWaitingMessage() const { return mReader.hasMessage(); }

    // Answers one message as a call: a stray reply is dropped; a message the reader
    // refused is answered with its status; otherwise `run(code, data, reply)` runs
    // it and its status and reply go back (the reply emptied on failure). One-way
    // calls get no answer. Returns STATUS_OK, or send()'s failure after which the
    // connection is to be dropped.
    template <typename Run>
    [[nodiscard]] status_t answer(wire::Message& message, Run&& run);

    // Sends a message, or queues what the socket does not take. STATUS_OK (sent or
    // queued), STATUS_LIMIT_REACHED or STATUS_TOO_LARGE (past the output bound: drop
    // the peer), STATUS_DEAD_OBJECT. Parcels written whole go to `*sent` when given.
    [[nodiscard]] status_t send(const wire::Header& header, Parcel data,
                                std::vector<Parcel>* sent = nullptr);
    // Writes what the socket takes of the queued output: STATUS_OK (all written, or
    // the rest waits for the socket), or a failure after which the peer is dropped.
    [[nodiscard]] status_t flush(std::vector<Parcel>* sent = nullptr);

  private:
    UniqueFd mFd;
    size_t mPauseQueuedBytes;
    size_t mPauseQueuedFds;
    wire::MessageReader mReader;
    wire::MessageWriter mWriter;
};

template <typename Handle>
bool Channel::receive(Handle&& handle, wire::EmptySocket empty) {
    bool read = false;
    for (;;) {
        while (mReader.hasMessage()) {
            wire::Message message = mReader.take();
            switch (handle(message)) {
                case Next::Continue:
                    break;
                case Next::Pause:
                    return mReader.error() == STATUS_OK;
                case Next::Drop:
                    return false;
            }
        }
        if (mReader.error() != STATUS_OK)
            return false;
        if (read)
            return true;
        bool drained = false;
        const status_t status = wire::readOnce(mFd.get(), &mReader, &drained,
                                               std::exchange(empty, wire::EmptySocket::Return));
        if (status == STATUS_WOULD_BLOCK)
            return true;
        if (status != STATUS_OK)
            return false;
        if (mReader.hasMessage())
            read = true;
        else if (drained)
            return true;
    }
}

template <typename Run>
status_t Channel::answer(wire::Message& message, Run&& run) {
    if (message.header.kind != wire::kKindCall)
        return STATUS_OK;  // a stray reply: dropped
    const bool oneway = (message.header.flags & FLAG_ONEWAY) != 0;
    Parcel data;
    status_t status = message.status;
    if (status == STATUS_OK)
        status = run(message.header.code, message.data, &data);
    if (oneway)
        return STATUS_OK;
    // A service's own error travels in the reply; any other failure sends nothing.
    if (status != STATUS_OK && status != STATUS_SERVICE_ERROR)
        data.clear();
    return send(wire::replyHeader(message.header.callId, status), std::move(data));
}

}  // namespace platform
