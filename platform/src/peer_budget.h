// What each uid may hold of a process that serves peers (the manager, a host):
// connections, and queued output in bytes and fds, with room kept for privileged
// peers.
//
// Everything a peer can make the server hold is charged to the uid that caused it.
// Unprivileged uids share what is left after a reserve, so no number of them can
// lock the privileged out; one uid never gets more than its own share; and when a
// global budget runs short, the connection that asks for more is dropped only if
// its uid is a heavy user, so a bystander that holds little is never the one to go.
// What a connection holds is a PeerCharge: it gives back what it holds, and its
// place, when it goes, so nothing is un-charged by hand. Thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace platform {

class PeerCharge;

// The room kept for privileged peers out of `total` places: what was asked, at most a
// sixteenth of the total, and at least one however small the limits, so no number
// of other uids can lock the privileged out. Used for connections and for names.
constexpr size_t reservedShare(size_t asked, size_t total) {
    return std::max<size_t>(1, std::min(asked, total / 16));
}

struct BudgetLimits {
    size_t maxConnections = 4096;
    size_t maxConnectionsPerUid = 1024;
    // Of maxConnections, kept for privileged peers (see reservedShare()).
    size_t reservedConnections = 256;
    size_t maxQueuedBytesPerUid = 16u << 20;
    size_t maxQueuedBytesTotal = 64u << 20;
    size_t maxQueuedFdsPerUid = 1024;
    size_t maxQueuedFdsTotal = 4096;
};

// How a server shares its fd limit out among its peers (see fitToFdLimit()).
struct FdShares {
    size_t ownFds;           // kept for the server itself whatever its peers do
    size_t connectionsPart;  // connections take at most 1/connectionsPart of the rest
    size_t heldFdsPart;      // fds held for peers (queued here or unread in the kernel)
                             // at most 1/heldFdsPart of the rest
    size_t minConnections;   // floors a server cannot work below
    size_t minHeldFds;

    // 1/`part` of what `fdLimit` leaves after ownFds (of half of it, when ownFds
    // would leave less than that).
    size_t share(size_t fdLimit, size_t part) const;
};

// `asked` cut where needed so that what it allows fits under `fdLimit`, shared as
// `shares` says: the host and the manager both fit their budgets here, so that a
// server meets its own limits before the kernel's. Nothing is raised; a total that
// is cut keeps each uid's part of it as asked (a uid asked a quarter of the
// connections still gets a quarter of fewer).
BudgetLimits fitToFdLimit(const BudgetLimits& asked, size_t fdLimit, const FdShares& shares);
// The process's fd limit (RLIMIT_NOFILE, soft); 1024 when it cannot be read or has none.
size_t processFdLimit();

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
    // Whether `uid` may be made to hold `fds` more fds: within its own share (unless
    // privileged), and within the total unless it holds little.
    [[nodiscard]] bool fdsFit(uint32_t uid, bool privileged, size_t fds) const;

  private:
    friend class PeerCharge;
    bool overBudgetLocked(uint32_t uid, bool privileged) const;
    void chargeLocked(uint32_t uid, int64_t bytes, int64_t fds);

    struct Account {
        size_t connections = 0;
        size_t queuedBytes = 0;
        size_t queuedFds = 0;
        bool empty() const { return connections == 0 && queuedBytes == 0 && queuedFds == 0; }
    };

    mutable std::mutex mLock;
    BudgetLimits mLimits;
    size_t mReservedConnections;
    size_t mConnections = 0;
    size_t mUnprivilegedConnections = 0;
    size_t mQueuedBytes = 0;
    size_t mQueuedFds = 0;
    std::unordered_map<uint32_t, Account> mAccounts;
};

// What one connection holds for its peer, charged to the peer's uid: bytes and fds
// queued here or sent and not yet read, and (when admitted) its place among the
// uid's connections. All of it goes back to the budget when the charge goes.
// Used by one thread at a time; the budget it points to must outlive it.
class PeerCharge {
  public:
    PeerCharge() = default;
    // A charge on `budget` for `uid` that holds no place among its connections.
    PeerCharge(PeerBudget& budget, uint32_t uid, bool privileged);
    ~PeerCharge();
    PeerCharge(PeerCharge&& other) noexcept;
    PeerCharge& operator=(PeerCharge&& other) noexcept;
    PeerCharge(const PeerCharge&) = delete;
    PeerCharge& operator=(const PeerCharge&) = delete;

    // A charge that holds a place among `uid`'s connections, if one is free.
    [[nodiscard]] static bool admit(PeerBudget& budget, uint32_t uid, bool privileged,
                                    PeerCharge* out);

    uint32_t uid() const { return mUid; }
    bool privileged() const { return mPrivileged; }
    size_t bytes() const { return mBytes; }
    size_t fds() const { return mFds; }
    // Sets what the connection holds now. False when that grew and took its uid
    // past the budget: the connection is then the one to drop.
    [[nodiscard]] bool hold(size_t bytes, size_t fds);
    // Whether the connection may be made to hold `fds` more fds.
    [[nodiscard]] bool fdsFit(size_t fds) const;

  private:
    void release();

    PeerBudget* mBudget = nullptr;
    uint32_t mUid = 0;
    bool mPrivileged = false;
    bool mHoldsPlace = false;
    size_t mBytes = 0;
    size_t mFds = 0;
};

}  // namespace platform
