// What each uid may hold of the manager: connections, and queued output in bytes
// and fds, with room kept for privileged peers.
//
// Everything a peer can make the manager hold is charged to the uid that caused
// it. Unprivileged uids (all but root and the policy's system users) share what is
// left after a reserve, so no number of them can lock root out; one uid never gets
// more than its own share; and when the global budget runs short, the connection
// that asks for more is dropped only if its uid is a heavy user, so a bystander
// that holds little is never the one to go. Pure bookkeeping; single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "options.h"

namespace platform::manager {

class PeerBudget {
  public:
    explicit PeerBudget(const ManagerLimits& limits);

    // Whether a client connection of `uid` may be accepted now; counts it if so.
    [[nodiscard]] bool admitConnection(uint32_t uid, bool privileged);
    void releaseConnection(uint32_t uid, bool privileged);
    size_t connections() const { return mConnections; }
    size_t connectionsOf(uint32_t uid) const;

    // Queued output of a connection of `uid` grew or shrank by the given amounts.
    void charge(uint32_t uid, int64_t bytes, int64_t fds);
    // Whether `uid` now holds more than it may: its own share, or (for a heavy
    // user) its part of an exhausted global budget. The connection that just grew
    // is then the one to drop. Privileged uids are never over budget.
    [[nodiscard]] bool overBudget(uint32_t uid, bool privileged) const;
    // Whether `fds` more fds may be queued in all (hand-overs).
    [[nodiscard]] bool fdsAvailable(size_t fds) const;
    size_t queuedBytes() const { return mQueuedBytes; }
    size_t queuedFds() const { return mQueuedFds; }

  private:
    struct Account {
        size_t connections = 0;
        size_t queuedBytes = 0;
    };

    ManagerLimits mLimits;
    size_t mReservedConnections;
    size_t mConnections = 0;
    size_t mUnprivilegedConnections = 0;
    size_t mQueuedBytes = 0;
    size_t mQueuedFds = 0;
    std::unordered_map<uint32_t, Account> mAccounts;
};

// `limits` cut down where needed so that what they allow fits under `fdLimit`
// open fds (a quarter each for client connections, registrations and queued
// hand-overs, the rest for the manager itself).
ManagerLimits fitToFdLimit(ManagerLimits limits, size_t fdLimit);

}  // namespace platform::manager
