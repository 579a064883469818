// What each uid may hold of a process that serves peers.
#include "peer_budget.h"

#include <algorithm>

namespace platform {

PeerBudget::PeerBudget(const BudgetLimits& limits)
    : mLimits(limits),
      mReservedConnections(std::min(limits.reservedConnections, limits.maxConnections / 16)) {}

bool PeerBudget::admitConnection(uint32_t uid, bool privileged) {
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
    auto it = mAccounts.find(uid);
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
    auto it = mAccounts.find(uid);
    return it == mAccounts.end() ? 0 : it->second.connections;
}

void PeerBudget::charge(uint32_t uid, int64_t bytes, int64_t fds) {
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
    return mQueuedFds + fds <= mLimits.maxQueuedFdsTotal;
}

}  // namespace platform
