// The watchers of the registry (see watchers.h).
#include "watchers.h"

#include "manager_codec.h"
#include "manager_connection.h"
#include "manager_log.h"

namespace platform::manager {

void Watchers::add(ManagerConnection& watcher) {
    mWatchers.emplace(watcher.id, &watcher);
}

status_t Watchers::sendPresentNames(ManagerConnection& watcher,
                                    std::vector<String16> registered) const {
    std::vector<String16> present;
    for (String16& name : registered) {
        if (manager_codec::matchesPattern(watcher.pattern, name))
            present.push_back(std::move(name));
    }
    Parcel names;
    status_t status = manager_codec::writeWatchNames(&names, present);
    if (status == STATUS_OK &&
        !mSend(watcher, wire::callHeader(kWatchNames, FLAG_ONEWAY, 0), std::move(names))) {
        status = STATUS_NO_MEMORY;
    }
    // What is held now is the listing; the backlog allowed comes on top of it.
    watcher.watchAllowance = watcher.channel.outputBytes() + kWatcherBacklogBytes;
    watcher.resyncing = false;
    return status;
}

std::vector<uint64_t> Watchers::notify(uint32_t code, const String16& name) const {
    std::vector<uint64_t> lost;
    for (const auto& [id, watcher] : mWatchers) {
        if (watcher->resyncing || !manager_codec::matchesPattern(watcher->pattern, name))
            continue;
        Parcel notice;
        if (manager_codec::writeWatchChange(&notice, name) != STATUS_OK) {
            lost.push_back(id);
            continue;
        }
        // What it was sent and has not read counts too, whatever its socket's size.
        const size_t added = wire::kHeaderSize + notice.dataSize();
        if (watcher->channel.outputBytes() + added > watcher->watchAllowance)
            (void)watcher->channel.refreshInFlight();
        if (watcher->channel.outputBytes() + added > watcher->watchAllowance) {
            // Too far behind: nothing more until it has read what it has (the
            // manager's sweep looks), then the present names again.
            logPeerEvent(watcher->peer.uid,
                         "servicemanager: a watcher (uid %u pid %d) fell behind; it will be "
                         "sent the present names again",
                         watcher->peer.uid, watcher->peer.pid);
            watcher->resyncing = true;
            continue;
        }
        if (!mSend(*watcher, wire::callHeader(code, FLAG_ONEWAY, 0), std::move(notice)))
            lost.push_back(id);
    }
    return lost;
}

}  // namespace platform::manager
