// The manager's table of registered names: ownership, order and quotas.
//
// Pure bookkeeping, no sockets: the server tells it which registration connection
// (an opaque id) holds which name, and it answers lookups, listings and whether a
// registration is allowed. Not thread-safe (the manager is single-threaded).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/status.h"
#include "platform/text.h"

namespace platform::manager {

using ConnectionId = uint64_t;

struct RegistryLimits {
    size_t maxNames = 4096;        // names registered at once, all uids together
    size_t maxNamesPerUid = 1024;  // names one uid may hold at once
};

struct Registration {
    uint32_t ownerUid = 0;
    int32_t ownerPid = 0;
    ConnectionId connection = 0;
};

class Registry {
  public:
    explicit Registry(const RegistryLimits& limits) : mLimits(limits) {}

    // Registers `name` for `uid` on `connection` (a connection holds one name).
    // STATUS_OK; STATUS_BAD_VALUE for a name isValidServiceName() refuses;
    // STATUS_PERMISSION_DENIED when another uid holds it and `uid` is not root;
    // STATUS_LIMIT_REACHED when a quota is full. Replacing a name (same uid, or root)
    // keeps its place in the order, and *replaced is set to the connection that held
    // it (the caller closes it); otherwise *replaced is left alone.
    status_t add(const String16& name, uint32_t uid, int32_t pid, ConnectionId connection,
                 std::optional<ConnectionId>* replaced);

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

    void releaseUid(uint32_t uid);

    RegistryLimits mLimits;
    std::list<String16> mOrder;  // registration order; removal in O(1) through Entry
    std::unordered_map<String16, Entry, Hash> mByName;
    std::unordered_map<ConnectionId, String16> mByConnection;
    std::unordered_map<uint32_t, size_t> mCountByUid;
};

}  // namespace platform::manager
