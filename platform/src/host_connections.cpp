// The host's table of connections and the budget they are charged to.
#include "host_connections.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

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

// Most bytes read and dropped from a connection given up while its caller has not
// read what it was sent: what its socket can hold, a few messages.
constexpr size_t kMaxDiscardBytes = 8u << 20;

}  // namespace

HostConnections::HostConnections()
    : mBudget(fitToFdLimit(BudgetLimits{}, processFdLimit(), kHostFdShares)) {}

status_t HostConnections::add(std::unique_ptr<HostConnection> connection, int epollFd,
                              uint32_t events) {
    // A connection made for an object this process hands out counts against the
    // caller whose call handed it out, or, made outside any call, against the
    // unknown uid like any unprivileged caller.
    const uint32_t uid = connection->peer().uid;
    const bool privileged =
        uid == 0 || uid == ::getuid() || connection->role() == ConnectionRole::Registration;
    if (!PeerCharge::admit(mBudget, uid, privileged, &connection->ledger.charge()))
        return STATUS_LIMIT_REACHED;
    epoll_event event{};
    event.events = events;
    event.data.ptr = static_cast<Watched*>(connection.get());
    HostConnection* key = connection.get();
    // In the table before it is armed: a loop thread may take its first event at once.
    mConnections.emplace(key, std::move(connection));
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, key->fd(), &event) != 0) {
        mConnections.erase(key);
        return STATUS_NO_MEMORY;
    }
    return STATUS_OK;
}

std::unique_ptr<HostConnection> HostConnections::remove(HostConnection* connection, int epollFd) {
    // No EPOLL_CTL_DEL where the fd closes with the connection: it is the only
    // reference to its socket, so closing it takes it out of the epoll set.
    auto it = mConnections.find(connection);
    if (it == mConnections.end())
        return nullptr;
    std::unique_ptr<HostConnection> closing = std::move(it->second);
    mConnections.erase(it);
    if (closing->outputUnread() && closing->fdsUnread()) {
        (void)::epoll_ctl(epollFd, EPOLL_CTL_DEL, closing->fd(), nullptr);
        mLingering.keep(closing->releaseSocket(), std::move(closing->ledger.charge()),
                        kMaxDiscardBytes);
    }
    return closing;
}

void HostConnections::hangUpServing(const LocalObject* object) {
    for (const auto& [key, connection] : mConnections) {
        if (connection->object() == object)
            (void)::shutdown(connection->fd(), SHUT_RDWR);
    }
}

void HostConnections::sweep(int64_t now, int64_t peerTimeoutMs) {
    for (const auto& [key, connection] : mConnections) {
        if (connection->role() == ConnectionRole::Client &&
            connection->ledger.stuck(now, peerTimeoutMs) != PeerLedger::Stuck::No) {
            ::shutdown(connection->fd(), SHUT_RDWR);
            continue;
        }
        // Skipped while a loop thread has it: that turn brings it up to date itself.
        std::unique_lock<std::mutex> turn(connection->turnLock(), std::try_to_lock);
        if (turn.owns_lock() && connection->ledger.holdsAny()) {
            (void)connection->outputUnread();
            (void)connection->chargeHeld();
        }
    }
    mLingering.sweep();
}

void HostConnections::takeAll(std::map<HostConnection*, std::unique_ptr<HostConnection>>* out) {
    out->swap(mConnections);
    mLingering.clear();
}

}  // namespace platform
