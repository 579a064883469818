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

}  // namespace

// The host's budget per uid, fitted to its fd limit: connections take at most half
// of the fds, fds held for callers (queued replies, messages still arriving) at
// most a quarter, so callers cannot run the host out of fds.
BudgetLimits HostLoop::fittedBudget() {
    rlimit limit{};
    size_t fds = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        fds = static_cast<size_t>(limit.rlim_cur);
    const size_t spare = fds > kOwnFds * 2 ? fds - kOwnFds : fds / 2;
    BudgetLimits budget;
    budget.maxConnections = std::max<size_t>(16, std::min(kMaxConnections, spare / 2));
    budget.maxConnectionsPerUid = std::max<size_t>(4, budget.maxConnections / 4);
    budget.maxQueuedFdsTotal = std::max<size_t>(wire::kMaxFds, spare / 4);
    budget.maxQueuedFdsPerUid = std::max<size_t>(wire::kMaxFds, budget.maxQueuedFdsTotal / 4);
    return budget;
}

bool HostLoop::chargeTurn(HostConnection& connection) {
    const int64_t bytes = static_cast<int64_t>(connection.heldBytes()) -
                          static_cast<int64_t>(connection.chargedBytes);
    const int64_t fds =
        static_cast<int64_t>(connection.heldFds()) - static_cast<int64_t>(connection.chargedFds);
    if (bytes == 0 && fds == 0)
        return true;  // the common turn: the reply went straight out
    std::lock_guard<std::mutex> lock(mMutex);
    mBudget.charge(connection.peer().uid, bytes, fds);
    connection.chargedBytes = connection.heldBytes();
    connection.chargedFds = connection.heldFds();
    // The connection that took its uid past a bound is the one dropped.
    return (bytes <= 0 && fds <= 0) ||
           !mBudget.overBudget(connection.peer().uid, connection.privileged);
}

void HostLoop::sweep() {
    // A stuck connection is shut down rather than freed here: the loop thread that
    // takes its hang-up frees it in turn, so nothing is freed under a thread using it.
    const int64_t now = wire::monotonicMs();
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& [key, connection] : mConnections) {
        if (connection->role() == ConnectionRole::Client && connection->stuck(now, kPeerTimeoutMs))
            ::shutdown(connection->fd(), SHUT_RDWR);
    }
}

}  // namespace platform
