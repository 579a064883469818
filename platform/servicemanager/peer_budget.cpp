// What each uid may hold of the manager.
#include "peer_budget.h"

#include <algorithm>

namespace platform::manager {

namespace {

// Fds the manager needs whatever its peers do: stdio, the listener, epoll, the
// signalfd, a spare pair or two, the sanitizers' and the loader's.
constexpr size_t kOwnFds = 16;

}  // namespace

PeerBudget::PeerBudget(const ManagerLimits& limits)
    : mLimits(limits),
      mReservedConnections(std::min(limits.reservedConnections, limits.maxConnections / 16)) {}

bool PeerBudget::admitConnection(uint32_t uid, bool privileged) {
    if (mConnections >= mLimits.maxConnections)
        return false;
    Account& account = mAccounts[uid];
    if (account.connections >= mLimits.maxConnectionsPerUid ||
        (!privileged &&
         mUnprivilegedConnections + mReservedConnections >= mLimits.maxConnections)) {
        if (account.connections == 0 && account.queuedBytes == 0)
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
    if (--it->second.connections == 0 && it->second.queuedBytes == 0)
        mAccounts.erase(it);
}

size_t PeerBudget::connectionsOf(uint32_t uid) const {
    auto it = mAccounts.find(uid);
    return it == mAccounts.end() ? 0 : it->second.connections;
}

void PeerBudget::charge(uint32_t uid, int64_t bytes, int64_t fds) {
    Account& account = mAccounts[uid];
    account.queuedBytes = static_cast<size_t>(static_cast<int64_t>(account.queuedBytes) + bytes);
    mQueuedBytes = static_cast<size_t>(static_cast<int64_t>(mQueuedBytes) + bytes);
    mQueuedFds = static_cast<size_t>(static_cast<int64_t>(mQueuedFds) + fds);
    if (account.connections == 0 && account.queuedBytes == 0)
        mAccounts.erase(uid);
}

bool PeerBudget::overBudget(uint32_t uid, bool privileged) const {
    if (privileged)
        return false;
    auto it = mAccounts.find(uid);
    const size_t held = it == mAccounts.end() ? 0 : it->second.queuedBytes;
    if (held > mLimits.maxQueuedBytesPerUid)
        return true;
    // The global budget is short: the heavy users give way, not the light ones.
    return mQueuedBytes > mLimits.maxQueuedBytesTotal && held > mLimits.maxQueuedBytesPerUid / 4;
}

bool PeerBudget::fdsAvailable(size_t fds) const {
    return mQueuedFds + fds <= mLimits.maxQueuedFdsTotal;
}

ManagerLimits fitToFdLimit(ManagerLimits limits, size_t fdLimit) {
    const size_t quarter = fdLimit > kOwnFds ? (fdLimit - kOwnFds) / 4 : 1;
    limits.maxConnections = std::max<size_t>(1, std::min(limits.maxConnections, quarter));
    limits.maxConnectionsPerUid = std::min(limits.maxConnectionsPerUid, limits.maxConnections);
    // A name holds its registration connection; its registrant's process watch is
    // shared by all the names of that process, so a quarter covers both.
    limits.names.maxNames = std::max<size_t>(1, std::min(limits.names.maxNames, quarter));
    limits.names.maxNamesPerUid = std::min(limits.names.maxNamesPerUid, limits.names.maxNames);
    limits.maxQueuedFdsTotal = std::max<size_t>(1, std::min(limits.maxQueuedFdsTotal, quarter));
    return limits;
}

}  // namespace platform::manager
