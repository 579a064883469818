// What each uid may hold of a process that serves peers.
#include "peer_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// `part` of `whole` as `cut` is of it: a uid's share of a total that was cut.
size_t keepShare(size_t part, size_t whole, size_t cut) {
    // No scaling when nothing was cut or whole is 0. Otherwise part 10 of whole 100 cut to 40
    // gives 4, while part 1 gives 0 and is raised to 1, so a scaled share is never 0 and never
    // above part.
    if (cut >= whole || whole == 0)
        return part;
    return std::max<size_t>(1, std::min(part, part * cut / whole));
}

}  // namespace

size_t FdShares::share(size_t fdLimit, size_t part) const {
    // Keeps ownFds back for the process itself when fdLimit is more than twice that, else takes
    // half: limit 1024 with 64 own gives 960, which is 240 for a part of 4; limit 100 with 64 own
    // gives 50. A part of 0 counts as 1.
    const size_t rest = fdLimit > ownFds * 2 ? fdLimit - ownFds : fdLimit / 2;
    return rest / std::max<size_t>(1, part);
}

BudgetLimits fitToFdLimit(const BudgetLimits& asked, size_t fdLimit, const FdShares& shares) {
    // Each total is cut to its fd share, but not below its configured minimum and never above what
    // was asked; each per-uid limit shrinks by the same ratio through keepShare, and per-uid fds
    // stay at least the smaller of minHeldFds and the asked per-uid value.
    BudgetLimits fitted = asked;
    fitted.maxConnections =
        std::min(asked.maxConnections,
                 std::max(shares.minConnections, shares.share(fdLimit, shares.connectionsPart)));
    fitted.maxConnectionsPerUid =
        keepShare(asked.maxConnectionsPerUid, asked.maxConnections, fitted.maxConnections);
    fitted.maxQueuedFdsTotal =
        std::min(asked.maxQueuedFdsTotal,
                 std::max(shares.minHeldFds, shares.share(fdLimit, shares.heldFdsPart)));
    fitted.maxQueuedFdsPerUid = std::max(
        std::min(shares.minHeldFds, asked.maxQueuedFdsPerUid),
        keepShare(asked.maxQueuedFdsPerUid, asked.maxQueuedFdsTotal, fitted.maxQueuedFdsTotal));
    return fitted;
}

size_t processFdLimit() {
    rlimit limit{};
    // Falls back to 1024 when the limit cannot be read or is unlimited.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return static_cast<size_t>(limit.rlim_cur);
}

PeerBudget::PeerBudget(const BudgetLimits& limits)
    : mLimits(limits),
      mReservedConnections(reservedShare(limits.reservedConnections, limits.maxConnections)) {}

// Refuses when all connections are taken, the uid is at its own cap, or an unprivileged peer would
// eat into the reserved connections: with 100 allowed and 10 reserved, unprivileged peers are
// admitted only while fewer than 90 are connected. operator[] may have just made an account, so a
// refused uid that holds nothing is erased again.
bool PeerBudget::admitConnection(uint32_t uid, bool privileged) {
    std::lock_guard<std::mutex> lock(mLock);
    if (mConnections >= mLimits.maxConnections)
        return false;
    Account& account = mAccounts[uid];
    if (account.connections >= mLimits.maxConnectionsPerUid ||
        (!privileged &&
         mUnprivilegedConnections + mReservedConnections >= mLimits.maxConnections)) {
        if (account.empty())
            mAccounts.erase(uid);
        return false;
    }
    if (!privileged)
        ++mUnprivilegedConnections;
    ++account.connections;
    ++mConnections;
    return true;
}

void PeerBudget::releaseConnection(uint32_t uid, bool privileged) {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mAccounts.find(uid);
    // An unknown uid or one with no connections is ignored, so an extra release cannot drive the
    // counters below zero. The privileged flag must match the one given at admission to keep the
    // unprivileged count right.
    if (it == mAccounts.end() || it->second.connections == 0)
        return;
    --mConnections;
    if (!privileged)
        --mUnprivilegedConnections;
    --it->second.connections;
    if (it->second.empty())
        mAccounts.erase(it);
}

size_t PeerBudget::connectionsOf(uint32_t uid) const {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mAccounts.find(uid);
    return it == mAccounts.end() ? 0 : it->second.connections;
}

void PeerBudget::charge(uint32_t uid, int64_t bytes, int64_t fds) {
    std::lock_guard<std::mutex> lock(mLock);
    chargeLocked(uid, bytes, fds);
}

void PeerBudget::chargeLocked(uint32_t uid, int64_t bytes, int64_t fds) {
    // Deltas may be negative; each counter is adjusted by signed addition through int64_t. An
    // account that ends up empty is erased.
    if (bytes == 0 && fds == 0)
        return;
    Account& account = mAccounts[uid];
    account.queuedBytes = static_cast<size_t>(static_cast<int64_t>(account.queuedBytes) + bytes);
    account.queuedFds = static_cast<size_t>(static_cast<int64_t>(account.queuedFds) + fds);
    mQueuedBytes = static_cast<size_t>(static_cast<int64_t>(mQueuedBytes) + bytes);
    mQueuedFds = static_cast<size_t>(static_cast<int64_t>(mQueuedFds) + fds);
    if (account.empty())
        mAccounts.erase(uid);
}

bool PeerBudget::overBudget(uint32_t uid, bool privileged) const {
    std::lock_guard<std::mutex> lock(mLock);
    return overBudgetLocked(uid, privileged);
}

bool PeerBudget::overBudgetLocked(uint32_t uid, bool privileged) const {
    // Privileged peers and uids with no account are never over budget.
    if (privileged)
        return false;
    auto it = mAccounts.find(uid);
    if (it == mAccounts.end())
        return false;
    const Account& account = it->second;
    if (account.queuedBytes > mLimits.maxQueuedBytesPerUid ||
        account.queuedFds > mLimits.maxQueuedFdsPerUid) {
        return true;
    }
    // A global budget is short: the heavy users give way, not the light ones.
    return (mQueuedBytes > mLimits.maxQueuedBytesTotal &&
            account.queuedBytes > mLimits.maxQueuedBytesPerUid / 4) ||
           (mQueuedFds > mLimits.maxQueuedFdsTotal &&
            account.queuedFds > mLimits.maxQueuedFdsPerUid / 4);
}

bool PeerBudget::fdsAvailable(size_t fds) const {
    std::lock_guard<std::mutex> lock(mLock);
    return mQueuedFds + fds <= mLimits.maxQueuedFdsTotal;
}

bool PeerBudget::fdsFit(uint32_t uid, bool privileged, size_t fds) const {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mAccounts.find(uid);
    const size_t held = it == mAccounts.end() ? 0 : it->second.queuedFds;
    // The per-uid cap binds only unprivileged peers; when the total would overflow, a uid holding
    // under a quarter of its per-uid limit may still take more.
    if (!privileged && held + fds > mLimits.maxQueuedFdsPerUid)
        return false;
    // When the total is short, only a light user gets more.
    return mQueuedFds + fds <= mLimits.maxQueuedFdsTotal || held < mLimits.maxQueuedFdsPerUid / 4;
}

PeerCharge::PeerCharge(PeerBudget& budget, uint32_t uid, bool privileged)
    : mBudget(&budget), mUid(uid), mPrivileged(privileged) {}

PeerCharge::~PeerCharge() {
    release();
}

// The moved-from charge keeps no budget, so its destructor releases nothing.
PeerCharge::PeerCharge(PeerCharge&& other) noexcept
    : mBudget(std::exchange(other.mBudget, nullptr)),
      mUid(other.mUid),
      mPrivileged(other.mPrivileged),
      mHoldsPlace(std::exchange(other.mHoldsPlace, false)),
      mBytes(std::exchange(other.mBytes, 0)),
      mFds(std::exchange(other.mFds, 0)) {}

PeerCharge& PeerCharge::operator=(PeerCharge&& other) noexcept {
    if (this != &other) {
        release();
        mBudget = std::exchange(other.mBudget, nullptr);
        mUid = other.mUid;
        mPrivileged = other.mPrivileged;
        mHoldsPlace = std::exchange(other.mHoldsPlace, false);
        mBytes = std::exchange(other.mBytes, 0);
        mFds = std::exchange(other.mFds, 0);
    }
    return *this;
}

bool PeerCharge::admit(PeerBudget& budget, uint32_t uid, bool privileged, PeerCharge* out) {
    // On admission the returned charge holds the uid's connection place, which release() gives
    // back together with any bytes and fds it holds.
    if (!budget.admitConnection(uid, privileged))
        return false;
    PeerCharge charge(budget, uid, privileged);
    charge.mHoldsPlace = true;
    *out = std::move(charge);
    return true;
}

bool PeerCharge::hold(size_t bytes, size_t fds) {
    // Takes absolute amounts, not increments, and charges the difference under the budget's lock.
    // Shrinking always returns true; growing returns whether the uid is now within budget, and the
    // new amounts stay charged even when it returns false.
    if (mBudget == nullptr || (bytes == mBytes && fds == mFds))
        return true;
    const bool grew = bytes > mBytes || fds > mFds;
    std::lock_guard<std::mutex> lock(mBudget->mLock);
    mBudget->chargeLocked(mUid, static_cast<int64_t>(bytes) - static_cast<int64_t>(mBytes),
                          static_cast<int64_t>(fds) - static_cast<int64_t>(mFds));
    mBytes = bytes;
    mFds = fds;
    return !grew || !mBudget->overBudgetLocked(mUid, mPrivileged);
}

bool PeerCharge::fdsFit(size_t fds) const {
    return mBudget == nullptr || mBudget->fdsFit(mUid, mPrivileged, fds);
}

void PeerCharge::release() {
    // Returns held bytes and fds, then the connection place, and detaches, so a second release or
    // the destructor does nothing.
    if (mBudget == nullptr)
        return;
    if (mBytes != 0 || mFds != 0)
        mBudget->charge(mUid, -static_cast<int64_t>(mBytes), -static_cast<int64_t>(mFds));
    if (mHoldsPlace)
        mBudget->releaseConnection(mUid, mPrivileged);
    mBudget = nullptr;
    mHoldsPlace = false;
    mBytes = 0;
    mFds = 0;
}

}  // namespace platform
