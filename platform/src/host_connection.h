// One connection served by the host loop: its socket, object and caller, and the
// reading, dispatching and answering of the calls that come on it.
#pragma once

#include <cstdint>
#include <mutex>

#include "channel.h"
#include "credentials.h"
#include "peer_ledger.h"
#include "platform/host.h"

namespace platform {

// The credentials of a call's sender, without how the call was sent.
inline Credentials credentialsOf(const CallerIdentity& caller) {
    return {caller.pid, caller.uid, caller.gid};
}

// What a connection needs from the loop that owns it.
class ConnectionOwner {
  public:
    virtual ~ConnectionOwner() = default;
    // Serves `fd` (consumed, also on failure) for `object`, charged to `peer`.
    virtual status_t adoptConnection(UniqueFd fd, const sp<LocalObject>& object,
                                     const Credentials& peer) = 0;
    // The manager says the name of registration `id` was taken over by another.
    virtual void registrationReplaced(uint64_t id) = 0;
};

// Registration connections carry the manager's hand-overs and notices; only on them
// are kHostConnect and kHostReplaced accepted, so a client cannot make the host take
// a connection with an identity of the client's choosing, or give a name up.
enum class ConnectionRole { Client, Registration };

// Epoll items of the loop start with this tag, so one event pointer finds its kind.
enum class WatchKind { Quit, Posted, Listener, Connection };
struct Watched {
    explicit Watched(WatchKind k) : kind(k) {}
    WatchKind kind;
};

// Used by one loop thread at a time (the one that holds its one-shot epoll event);
// its ledger's stuck() may be asked from any thread.
//
// Every call is run with the identity the kernel gave for its own bytes, whatever
// path the connection took. A caller whose replies are not written yet is read no
// further once they pass a small bound (backpressure), so one that does not read
// costs that bound and one reply.
class HostConnection : public Watched {
  public:
    // Most bytes of replies queued for a caller that is not reading them: two of the
    // largest replies. Past it the caller is dropped rather than waited on.
    static constexpr size_t kMaxQueuedReplyBytes = 2 * kParcelMaxBytes + 2 * wire::kHeaderSize;
    // Replies queued past which the caller is read no further: a small pipeline of
    // calls is answered while earlier replies go out; a flood is not. Any reply
    // holding fds makes the caller wait for it to go.
    static constexpr size_t kPauseQueuedBytes = 64u << 10;
    // Fds held for one caller, queued or sent and not yet read: two messages'
    // worth. A reply that would take it past this is refused (STATUS_LIMIT_REACHED).
    static constexpr size_t kMaxQueuedReplyFds = 2 * wire::kMaxFds;

    // Every read and write on `fd` passes MSG_DONTWAIT, so it may be in either mode.
    // `peer` is who the connection was made for (the client of a lookup, the caller
    // that asked for a clone): what the connection is charged to, never an identity
    // a call is run with.
    HostConnection(UniqueFd fd, sp<LocalObject> object, const Credentials& peer,
                   ConnectionRole role, uint64_t registrationId);

    int fd() const { return mChannel.fd(); }
    const LocalObject* object() const { return mObject.get(); }
    ConnectionRole role() const { return mRole; }
    uint64_t registrationId() const { return mRegistrationId; }
    const Credentials& peer() const { return mPeer; }
    // What the connection holds now: replies queued or sent and not yet read by the
    // caller, and a message still arriving; in bytes and in fds.
    size_t heldBytes() const { return mChannel.outputBytes() + mChannel.heldBytes(); }
    size_t heldFds() const { return mChannel.outputFds() + mChannel.heldFds(); }
    // Whether replies sent may still be unread by the caller (asks the kernel).
    bool outputUnread() { return mChannel.refreshInFlight(); }
    bool fdsUnread() const { return mChannel.inFlightFds() > 0; }
    // Gives up the socket, to keep it until the caller has read what it was sent.
    UniqueFd releaseSocket() { return mChannel.releaseFd(); }

    // What the connection holds for its caller, charged to the caller's uid with its
    // place among that uid's connections (set by the loop when it admits the
    // connection), and whether the caller still makes progress.
    PeerLedger ledger;
    // Charges what the connection holds now to its caller's uid; false when that
    // took the uid past its budget (the connection is then the one to drop).
    [[nodiscard]] bool chargeHeld() { return ledger.hold(heldBytes(), heldFds()); }

    // Handles what `events` (epoll bits) say is ready: writes queued replies, reads and
    // runs calls, queues their replies. Returns false when the connection is to be
    // closed (end of stream, a socket error, a stream that cannot be framed, a caller
    // that does not read its replies).
    bool service(uint32_t events, ConnectionOwner& owner);
    // The epoll bits to wait for next.
    uint32_t wantedEvents() const;

    // Longest a loop thread stays with a connection for its caller's next call.
    static constexpr int kAwaitCallMs = 2;
    // Whether the connection is at rest between calls: nothing waits to go out and
    // no call read waits to be run, so all that can come next is the caller's.
    bool atRest() const { return !mChannel.wantsOutput() && !mChannel.hasWaitingMessage(); }
    enum class Turn { Served, Idle, Close };
    // Sleeps in a read on the socket, up to kAwaitCallMs, for the next call, and
    // serves what comes: Served, Idle when nothing came, Close as service() false.
    Turn awaitCall(ConnectionOwner& owner);
    // Writes what the socket takes of the queued replies, without waiting.
    void flushQuietly();

    // Held by the loop thread for its turn with the connection. The one-shot epoll
    // arming already keeps turns apart; the lock, never contended, makes the order
    // between one thread's turn and the next visible to the memory model (and to the
    // thread sanitizer, which cannot see through the kernel's epoll).
    std::mutex& turnLock() { return mTurn; }

  private:
    // `flags` are the call's (FLAG_ONEWAY).
    status_t run(uint32_t code, Parcel& data, Parcel* reply, const CallerIdentity& sender,
                 uint32_t flags, ConnectionOwner& owner);
    status_t acceptHandOver(Parcel& items, ConnectionOwner& owner);
    status_t clone(Parcel* reply, const CallerIdentity& sender, ConnectionOwner& owner);
    // Whether a reply carrying `fds` may go to this caller: what it has not read yet
    // plus these stays within its bound and its uid's share.
    bool mayCarryFds(size_t fds);
    // Notes where the turn left the connection, for the ledger's clocks.
    void noteProgress();
    // Reads and runs calls and queues their replies (Channel::receive()).
    bool serveInput(ConnectionOwner& owner, wire::EmptySocket empty);

    std::mutex mTurn;
    Channel mChannel;
    sp<LocalObject> mObject;
    Credentials mPeer;
    ConnectionRole mRole;
    uint64_t mRegistrationId;
    uint64_t mCallsRead = 0;
    bool mWaitsBlocking = false;  // blocking mode and the receive timeout are set
};

}  // namespace platform
