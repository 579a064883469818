// The watchers of the registry: which connections watch, what each is told of a
// change, and the bound on what one may have waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/ipc.h"
#include "wire.h"

namespace platform::manager {

struct ManagerConnection;

// A watcher is sent the names matching its pattern, then one notice per change in
// the order the changes were made. What it may have held for it (queued, or
// unread in its socket) is its listing plus a backlog; one that falls further
// behind is sent nothing more until it has read all it was sent, then the present
// names again (resync), so another uid's churn costs it notices, never the watch.
class Watchers {
  public:
    // Queues a message to a watcher; false when the watcher must be dropped.
    using Send = std::function<bool(ManagerConnection&, const wire::Header&, Parcel)>;
    explicit Watchers(Send send) : mSend(std::move(send)) {}

    // The connection stays the caller's; remove() it before it goes.
    void add(ManagerConnection& watcher);
    void remove(uint64_t id) { mWatchers.erase(id); }

    // Sends `watcher` those of `registered` that match its pattern (its first
    // notice, and a resync) and sets its allowance from there.
    status_t sendPresentNames(ManagerConnection& watcher, std::vector<String16> registered) const;
    // Tells every watcher whose pattern matches `name` of a change (`code`:
    // added or removed). The ids of the watchers lost on the way.
    std::vector<uint64_t> notify(uint32_t code, const String16& name) const;

  private:
    Send mSend;
    std::map<uint64_t, ManagerConnection*> mWatchers;  // by id: oldest first
};

}  // namespace platform::manager
