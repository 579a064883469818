// The host loop's bounds: its budget per uid fitted to the fd limit, what each turn
// leaves a connection holding, and the sweep for callers that are stuck.
#include <sys/socket.h>

#include <algorithm>

#include "host_loop.h"

namespace platform {

namespace {

// Connections take at most half of the fds, fds held for callers (queued replies,
// replies unread in the kernel, messages still arriving) at most a quarter, so
// callers cannot run the host out of fds. 64 are kept for stdio, epoll, events and
// the application's own files. The defaults of BudgetLimits cap what a large fd
// limit allows: fds in flight count against the machine's file table, not ours, so
// one uid must not make the kernel hold tens of thousands.
constexpr FdShares kHostFdShares{.ownFds = 64,
                                 .connectionsPart = 2,
                                 .heldFdsPart = 4,
                                 .minConnections = 16,
                                 .minHeldFds = wire::kMaxFds};

}  // namespace

BudgetLimits HostLoop::fittedBudget() {
    return fitToFdLimit(BudgetLimits{}, processFdLimit(), kHostFdShares);
}

void HostLoop::sweep() {
    // A stuck connection is shut down rather than freed here: the loop thread that
    // takes its hang-up frees it in turn, so nothing is freed under a thread using it.
    const int64_t now = monotonicMs();
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& [key, connection] : mConnections) {
        if (connection->role() == ConnectionRole::Client &&
            connection->ledger.stuck(now, mOptions.peerTimeoutMs) != PeerLedger::Stuck::No) {
            ::shutdown(connection->fd(), SHUT_RDWR);
            continue;
        }
        // An idle connection's count of replies its caller may not have read is
        // brought up to date, so its uid is not charged for what was read long ago.
        // Skipped while a loop thread has it: that turn brings it up to date itself.
        std::unique_lock<std::mutex> turn(connection->turnLock(), std::try_to_lock);
        if (turn.owns_lock() && connection->ledger.holdsAny()) {
            (void)connection->outputUnread();
            (void)connection->chargeHeld();
        }
    }
    // Closed connections go once their callers have read or closed their end.
    mLingering.sweep();
}

}  // namespace platform
