// What one connection holds for its peer, and whether the peer still makes progress.
//
// Manager and hosts keep the same ledger for every connection they serve: the bytes
// and fds held for the peer (queued here, or handed to the kernel and not yet read
// by the peer, or of a message still arriving), charged to the peer's uid through a
// PeerCharge that gives it all back when the ledger goes; and two clocks, one for a
// message the peer left unfinished and one for output that makes no progress. A
// peer past its uid's share, or stuck past the timeout on either clock, is the one
// to drop.
//
// hold() and the note*() calls are made by the one thread that has the connection;
// stuck() may be asked from any thread (the host's supervisor sweeps while loop
// threads serve).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "peer_budget.h"
#include "platform/unique_fd.h"

namespace platform {

class PeerLedger {
  public:
    PeerLedger() = default;
    explicit PeerLedger(PeerCharge charge) : mCharge(std::move(charge)) {}
    PeerLedger(const PeerLedger&) = delete;
    PeerLedger& operator=(const PeerLedger&) = delete;

    // The charge to the peer's uid (set when the connection is admitted).
    PeerCharge& charge() { return mCharge; }
    const PeerCharge& charge() const { return mCharge; }
    // Whether anything is charged: an idle connection with a charge is worth asking
    // the kernel whether its peer has read it by now.
    bool holdsAny() const { return mCharge.bytes() + mCharge.fds() > 0; }
    // Sets what the connection holds now. False when that grew and took its uid past
    // the budget: the connection is then the one to drop.
    [[nodiscard]] bool hold(size_t bytes, size_t fds) { return mCharge.hold(bytes, fds); }

    // Notes whether part of a message has come without the rest, where the peer is
    // to blame for it (not while it is paused for its own unsent replies).
    void noteInput(bool partial, int64_t nowMs);
    // Notes the output still queued for the socket: output that shrank is progress;
    // the stall clock runs only while none is made.
    void noteOutput(size_t queuedBytes, int64_t nowMs);

    enum class Stuck {
        No,
        Unfinished,  // a message left unfinished past the timeout
        NotReading,  // queued output that made no progress past the timeout
    };
    Stuck stuck(int64_t nowMs, int64_t timeoutMs) const;

  private:
    PeerCharge mCharge;
    std::atomic<int64_t> mPartialSinceMs{0};  // 0: no message half read
    std::atomic<int64_t> mStalledSinceMs{0};  // 0: no output queued
    size_t mLastQueuedBytes = 0;
};

// Closed connections whose peers have not read what they were sent. The kernel holds
// what was sent, fds included, in the peer's receive queue until it is read, whatever
// we do with our end; so the socket is kept, shut down, with its charge to the
// peer's uid, until the peer reads it or closes its end. Used under its owner's lock.
class LingeringSockets {
  public:
    // Shuts `socket` down, reads and drops up to `discardBytes` sent to us (so
    // nothing in flight to us keeps the peer's own end, and what we sent it, alive),
    // and keeps it with `charge` until its peer has read what it was sent.
    void keep(UniqueFd socket, PeerCharge charge, size_t discardBytes);
    // Lets go of the sockets whose peers have read or closed their end.
    void sweep();
    size_t size() const { return mSockets.size(); }
    void clear() { mSockets.clear(); }

  private:
    struct Lingering {
        UniqueFd socket;
        PeerCharge charge;
    };
    std::vector<Lingering> mSockets;
};

}  // namespace platform
