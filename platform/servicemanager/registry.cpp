// The manager's table of registered names: ownership, order and quotas.
//
// A name maps to its registration and to its node in an order list, so lookups,
// registrations and removals are all O(1) and LIST walks the list. A replaced
// name keeps its node: a registrant that asks to replace a name it holds (or root
// taking a name over) does not reshuffle everybody's numbering.
#include "registry.h"

#include "manager_codec.h"

namespace platform::manager {

status_t Registry::add(const String16& name, const Registrant& registrant, bool replace,
                       ConnectionId connection, std::optional<ConnectionId>* replaced) {
    if (!manager_codec::isValidServiceName(name))
        return STATUS_BAD_VALUE;
    const uint32_t uid = registrant.uid;
    auto existing = mByName.find(name);
    if (existing != mByName.end()) {
        Registration& old = existing->second.registration;
        if (old.ownerUid != uid && uid != 0)
            return STATUS_PERMISSION_DENIED;
        if (!replace)
            return STATUS_ALREADY_EXISTS;
        if (old.ownerUid != uid && namesOfUid(uid) >= mLimits.maxNamesPerUid) {
            return STATUS_LIMIT_REACHED;
        }
        if (old.ownerUid != uid) {
            release(old);
            charge(uid, registrant.privileged);
        }
        mByConnection.erase(old.connection);
        *replaced = old.connection;
        old = Registration{uid, registrant.pid, connection, registrant.privileged};
        mByConnection.emplace(connection, name);
        return STATUS_OK;
    }
    if (mByName.size() >= mLimits.maxNames)
        return STATUS_LIMIT_REACHED;
    // Room is kept for root and system services: no number of other uids fills it.
    if (!registrant.privileged && mUnprivilegedNames + mReservedNames >= mLimits.maxNames)
        return STATUS_LIMIT_REACHED;
    if (namesOfUid(uid) >= mLimits.maxNamesPerUid)
        return STATUS_LIMIT_REACHED;
    auto position = mOrder.insert(mOrder.end(), name);
    mByName.emplace(
        name,
        Entry{Registration{uid, registrant.pid, connection, registrant.privileged}, position});
    mByConnection.emplace(connection, name);
    charge(uid, registrant.privileged);
    return STATUS_OK;
}

const Registration* Registry::find(const String16& name) const {
    auto it = mByName.find(name);
    return it == mByName.end() ? nullptr : &it->second.registration;
}

std::optional<String16> Registry::removeConnection(ConnectionId connection) {
    auto held = mByConnection.find(connection);
    if (held == mByConnection.end())
        return std::nullopt;
    String16 name = std::move(held->second);
    mByConnection.erase(held);
    auto entry = mByName.find(name);
    if (entry != mByName.end()) {
        release(entry->second.registration);
        mOrder.erase(entry->second.position);
        mByName.erase(entry);
    }
    return name;
}

std::vector<String16> Registry::names() const {
    return {mOrder.begin(), mOrder.end()};
}

size_t Registry::namesOfUid(uint32_t uid) const {
    auto it = mCountByUid.find(uid);
    return it == mCountByUid.end() ? 0 : it->second;
}

void Registry::charge(uint32_t uid, bool privileged) {
    ++mCountByUid[uid];
    if (!privileged)
        ++mUnprivilegedNames;
}

void Registry::release(const Registration& registration) {
    if (!registration.privileged)
        --mUnprivilegedNames;
    auto it = mCountByUid.find(registration.ownerUid);
    if (it == mCountByUid.end())
        return;
    if (--it->second == 0)
        mCountByUid.erase(it);
}

}  // namespace platform::manager
