// What one connection holds for its peer, and whether the peer still makes progress.
#include "peer_ledger.h"

#include <sys/socket.h>

#include "wire.h"

namespace platform {

// The clocks are read by a thread that does not have the connection, which only
// compares them with the time: relaxed order is enough.
void PeerLedger::noteInput(bool partial, int64_t nowMs) {
    if (!partial)
        mPartialSinceMs.store(0, std::memory_order_relaxed);
    else if (mPartialSinceMs.load(std::memory_order_relaxed) == 0)
        mPartialSinceMs.store(nowMs, std::memory_order_relaxed);
}

void PeerLedger::noteOutput(size_t queuedBytes, int64_t nowMs) {
    if (queuedBytes == 0)
        mStalledSinceMs.store(0, std::memory_order_relaxed);
    else if (mStalledSinceMs.load(std::memory_order_relaxed) == 0 || queuedBytes < mLastQueuedBytes)
        mStalledSinceMs.store(nowMs, std::memory_order_relaxed);
    mLastQueuedBytes = queuedBytes;
}

PeerLedger::Stuck PeerLedger::stuck(int64_t nowMs, int64_t timeoutMs) const {
    const int64_t partial = mPartialSinceMs.load(std::memory_order_relaxed);
    if (partial != 0 && nowMs - partial > timeoutMs)
        return Stuck::Unfinished;
    const int64_t stalled = mStalledSinceMs.load(std::memory_order_relaxed);
    if (stalled != 0 && nowMs - stalled > timeoutMs)
        return Stuck::NotReading;
    return Stuck::No;
}

void LingeringSockets::keep(UniqueFd socket, PeerCharge charge, size_t discardBytes) {
    (void)::shutdown(socket.get(), SHUT_RDWR);
    wire::discardInput(socket.get(), discardBytes);
    mSockets.push_back({std::move(socket), std::move(charge)});
}

void LingeringSockets::sweep() {
    std::erase_if(mSockets, [](const Lingering& lingering) {
        return wire::unreadByPeer(lingering.socket.get()) <= 0;
    });
}

}  // namespace platform
