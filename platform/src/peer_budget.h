// What each uid may hold of a process that serves peers (the manager, a host):
// connections, and queued output in bytes and fds, with room kept for privileged
// peers.
//
// Everything a peer can make the server hold is charged to the uid that caused it.
// Unprivileged uids share what is left after a reserve, so no number of them can
// lock the privileged out; one uid never gets more than its own share; and when a
// global budget runs short, the connection that asks for more is dropped only if
// its uid is a heavy user, so a bystander that holds little is never the one to go.
// Pure bookkeeping; not thread-safe (a host holds its loop's lock around it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace platform {

struct BudgetLimits {
    size_t maxConnections = 4096;
    size_t maxConnectionsPerUid = 1024;
    // Of maxConnections, kept for privileged peers (at most a sixteenth).
    size_t reservedConnections = 256;
    size_t maxQueuedBytesPerUid = 16u << 20;
    size_t maxQueuedBytesTotal = 64u << 20;
    size_t maxQueuedFdsPerUid = 1024;
    size_t maxQueuedFdsTotal = 4096;
};

class PeerBudget {
  public:
    explicit PeerBudget(const BudgetLimits& limits);

    // Whether a connection of `uid` may be taken now; counts it if so.
    [[nodiscard]] bool admitConnection(uint32_t uid, bool privileged);
    void releaseConnection(uint32_t uid, bool privileged);
    size_t connections() const { return mConnections; }
    size_t connectionsOf(uint32_t uid) const;

    // What a connection of `uid` holds (queued output, fds of unfinished messages)
    // grew or shrank by the given amounts.
    void charge(uint32_t uid, int64_t bytes, int64_t fds);
    // Whether `uid` now holds more than it may: its own share of bytes or fds, or
    // (for a heavy user) its part of an exhausted global budget. The connection
    // that just grew is then the one to drop. Privileged uids never are.
    [[nodiscard]] bool overBudget(uint32_t uid, bool privileged) const;
    // Whether `fds` more fds may be queued in all.
    [[nodiscard]] bool fdsAvailable(size_t fds) const;

  private:
    struct Account {
        size_t connections = 0;
        size_t queuedBytes = 0;
        size_t queuedFds = 0;
        bool empty() const { return connections == 0 && queuedBytes == 0 && queuedFds == 0; }
    };

    BudgetLimits mLimits;
    size_t mReservedConnections;
    size_t mConnections = 0;
    size_t mUnprivilegedConnections = 0;
    size_t mQueuedBytes = 0;
    size_t mQueuedFds = 0;
    std::unordered_map<uint32_t, Account> mAccounts;
};

}  // namespace platform
