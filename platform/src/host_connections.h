// The host's table of connections: every connection it serves, what each holds
// charged to its caller's uid, and the closed ones kept until their callers read
// what they were sent.
//
// The loop owns the threads, the epoll sets and the lifecycle; this table owns the
// connections. Not thread-safe: the loop uses it under its own mutex, which also
// orders adding a connection against the loop stopping.
#pragma once

#include <map>
#include <memory>

#include "host_connection.h"
#include "peer_budget.h"
#include "peer_ledger.h"

namespace platform {

class HostConnections {
  public:
    // With a budget fitted to this process's fd limit (see fitToFdLimit()).
    HostConnections();

    // Admits `connection`, charged to its caller's uid, and arms it in `epollFd`
    // for `events`. Root, this process's own uid and registrations are privileged
    // and always find room. STATUS_LIMIT_REACHED when its uid (or everyone) has no
    // room left, STATUS_NO_MEMORY when it cannot be armed; it is freed then.
    [[nodiscard]] status_t add(std::unique_ptr<HostConnection> connection, int epollFd,
                               uint32_t events);
    // Takes `connection` out of the table for the caller to free outside the loop's
    // lock; nullptr when it was taken out already. One whose caller has not read
    // the fds it was sent stays behind, shut down, out of `epollFd` and charged as
    // it is, until its caller reads them or closes its end: fds in flight cost the
    // machine's file table. (Bytes alone are left to the kernel, which bounds them
    // by the socket's buffer.)
    std::unique_ptr<HostConnection> remove(HostConnection* connection, int epollFd);
    // Hangs up every connection serving `object`; the loop closes them as it sees it.
    void hangUpServing(const LocalObject* object);
    // Shuts down the client connections stuck past `peerTimeoutMs` (the loop thread
    // that takes the hang-up frees them, so nothing is freed under a thread using
    // it), brings idle ones' counts of unread replies up to date, and lets go of the
    // closed ones whose callers have read or closed their end.
    void sweep(int64_t now, int64_t peerTimeoutMs);
    // Empties the table into *out, and lets go of the closed ones, for the loop's
    // teardown once no loop thread runs.
    void takeAll(std::map<HostConnection*, std::unique_ptr<HostConnection>>* out);

  private:
    // Declared first: the connections' charges go back to it when they go.
    PeerBudget mBudget;
    std::map<HostConnection*, std::unique_ptr<HostConnection>> mConnections;
    LingeringSockets mLingering;
};

}  // namespace platform
