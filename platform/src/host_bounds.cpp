// The host loop's bounds: a budget per uid fitted to the fd limit, what each turn
// leaves a connection holding, and the sweep for callers that are stuck.
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>

#include "host_loop.h"

namespace platform {

namespace {

// Most connections served at once. Each costs an fd and about 5 KiB when idle
// (its queued replies are bounded per connection, see HostConnection).
constexpr size_t kMaxConnections = 4096;
// Fds the host keeps for itself whatever its callers do: stdio, epoll, events, the
// application's own files.
constexpr size_t kOwnFds = 64;
// Fds held for callers, here or in flight to them in the kernel, whatever the fd
// limit: those in flight count against the machine's file table, not ours, so a
// large fd limit must not let one uid make the kernel hold tens of thousands.
constexpr size_t kMaxHeldFdsTotal = 4096;
constexpr size_t kMaxHeldFdsPerUid = 1024;

}  // namespace

// The host's budget per uid, fitted to its fd limit: connections take at most half
// of the fds, fds held for callers (queued replies, replies unread in the kernel,
// messages still arriving) at most a quarter, so callers cannot run the host out
// of fds.
BudgetLimits HostLoop::fittedBudget() {
    rlimit limit{};
    size_t fds = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        fds = static_cast<size_t>(limit.rlim_cur);
    const size_t spare = fds > kOwnFds * 2 ? fds - kOwnFds : fds / 2;
    BudgetLimits budget;
    budget.maxConnections = std::max<size_t>(16, std::min(kMaxConnections, spare / 2));
    budget.maxConnectionsPerUid = std::max<size_t>(4, budget.maxConnections / 4);
    budget.maxQueuedFdsTotal =
        std::max<size_t>(wire::kMaxFds, std::min(kMaxHeldFdsTotal, spare / 4));
    budget.maxQueuedFdsPerUid =
        std::max<size_t>(wire::kMaxFds, std::min(kMaxHeldFdsPerUid, budget.maxQueuedFdsTotal / 4));
    return budget;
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
