// The manager's table of registered names: ownership, order and quotas.
//
// Pure bookkeeping, no sockets: the server tells it which registration connection
// (an opaque id) holds which name, and it answers lookups, listings and whether a
// registration is allowed. Not thread-safe (the manager is single-threaded).
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "peer_budget.h"
#include "platform/status.h"
#include "platform/text.h"

namespace platform::manager {

using ConnectionId = uint64_t;

struct RegistryLimits {
    size_t maxNames = 4096;        // names registered at once, all uids together
    size_t maxNamesPerUid = 1024;  // names one uid may hold at once
    // Of maxNames, kept for privileged registrants (root and the policy's system
    // users): unprivileged uids together never hold more than the rest.
    size_t reservedNames = 256;
};

// Who registers, as the kernel and the policy say.
struct Registrant {
    uint32_t uid = 0;
    int32_t pid = 0;
    bool privileged = false;  // root, or a system user of the policy
};

struct Registration {
    uint32_t ownerUid = 0;
    int32_t ownerPid = 0;
    ConnectionId connection = 0;
    bool privileged = false;
};

class Registry {
  public:
    // The room kept for privileged registrants follows the same rule as the
    // connections' (reservedShare()).
    explicit Registry(const RegistryLimits& limits)
        : mLimits(limits), mReservedNames(reservedShare(limits.reservedNames, limits.maxNames)) {}

    // Registers `name` for `registrant` on `connection` (a connection holds one
    // name). STATUS_OK; STATUS_BAD_VALUE for a name isValidServiceName() refuses;
    // STATUS_PERMISSION_DENIED when another uid holds it and the registrant is not
    // root; STATUS_ALREADY_EXISTS when it is held and `replace` is not asked for;
    // STATUS_LIMIT_REACHED when a quota is full. Replacing a name (same uid, or
    // root) keeps its place in the order, and *replaced is set to the connection
    // that held it (the caller closes it); otherwise *replaced is left alone.
    [[nodiscard]] status_t add(const String16& name, const Registrant& registrant, bool replace,
                               ConnectionId connection, std::optional<ConnectionId>* replaced);

    // The registration of `name`, or null.
    const Registration* find(const String16& name) const;

    // Forgets the name held by `connection`, if any, and returns it.
    std::optional<String16> removeConnection(ConnectionId connection);

    // Every name in registration order.
    std::vector<String16> names() const;

    size_t size() const { return mByName.size(); }
    size_t namesOfUid(uint32_t uid) const;

  private:
    struct Hash {
        size_t operator()(const String16& name) const {
            return std::hash<std::u16string_view>()(std::u16string_view(name.data(), name.size()));
        }
    };
    struct Entry {
        Registration registration;
        std::list<String16>::iterator position;  // in mOrder
    };

    void charge(uint32_t uid, bool privileged);
    void release(const Registration& registration);

    RegistryLimits mLimits;
    size_t mReservedNames;
    std::list<String16> mOrder;  // registration order; removal in O(1) through Entry
    std::unordered_map<String16, Entry, Hash> mByName;
    std::unordered_map<ConnectionId, String16> mByConnection;
    std::unordered_map<uint32_t, size_t> mCountByUid;
    size_t mUnprivilegedNames = 0;
};

}  // namespace platform::manager
