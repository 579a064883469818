// Watchers of the registry: the WATCH call and the notices that follow it.
//
// A watcher connection is one end of a pair the watching process made and serves.
// The manager only writes to it: first the matching names, then one notice per
// change, in the order the changes were made. What one watcher may have held for it
// (queued here or unread in its socket) is bounded: its listing plus a backlog. One
// that falls further behind is sent nothing more until it has read all it was sent,
// then the present names again, so another uid's churn costs it notices, never the
// watch; one that reads nothing for the peer timeout is dropped. Every watcher counts
// as a connection of its uid and goes with the process that asked for it; what is
// held for it is charged to its uid like any other output.
#include <sys/epoll.h>
#include <sys/socket.h>

#include "manager_codec.h"
#include "manager_connection.h"
#include "manager_log.h"
#include "manager_server.h"
#include "platform/manager_protocol.h"
#include "registration_check.h"

namespace platform::manager {

status_t ManagerServer::watch(Connection& client, Parcel& data) {
    manager_codec::WatchRequest request;
    if (manager_codec::readWatchRequest(data, &request) != STATUS_OK)
        return STATUS_BAD_VALUE;
    if (checkRegistrationSocket(request.watcher.get(), client.peer) != STATUS_OK) {
        logPeerEvent(client.peer.uid,
                     "servicemanager: refused a watch whose connection is not a pair of its own "
                     "(uid %u pid %d)",
                     client.peer.uid, client.peer.pid);
        return STATUS_BAD_VALUE;
    }
    PeerCharge charge;
    if (!PeerCharge::admit(mBudget, client.peer.uid, client.privileged, &charge)) {
        logPeerEvent(client.peer.uid,
                     "servicemanager: refused a watch (uid %u pid %d): %zu connections of that uid",
                     client.peer.uid, client.peer.pid, mBudget.connectionsOf(client.peer.uid));
        return STATUS_LIMIT_REACHED;
    }
    // Like a registration, a watch goes with the process that asked for it,
    // whatever it did with the other end of its pair.
    if (!mProcesses.watch(client.peer.pid))
        return STATUS_DEAD_OBJECT;
    // A small kernel buffer, so a watcher that does not read is noticed by its
    // queue here rather than hidden in the kernel's.
    const int sendBuffer = kRegistrationSendBuffer;
    (void)setsockopt(request.watcher.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    const uint64_t id = mNextId++;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, request.watcher.get(), &event) != 0) {
        mProcesses.unwatch(client.peer.pid);
        return STATUS_NO_MEMORY;
    }
    auto watcher =
        std::make_unique<Connection>(id, std::move(request.watcher), mWatcherLimits,
                                     Connection::Kind::Watcher, client.peer, std::move(charge));
    watcher->interest = event.events;
    watcher->pattern = std::move(request.pattern);
    Connection& added = *watcher;
    mConnections.emplace(id, std::move(watcher));
    mWatchers.insert(id);
    const status_t status = sendPresentNames(added);
    if (status != STATUS_OK)
        closeConnection(id, "watch not set up");
    return status;
}

status_t ManagerServer::sendPresentNames(Connection& watcher) {
    std::vector<String16> present;
    for (String16& name : mRegistry.names()) {
        if (manager_codec::matchesPattern(watcher.pattern, name))
            present.push_back(std::move(name));
    }
    Parcel names;
    status_t status = manager_codec::writeWatchNames(&names, present);
    if (status == STATUS_OK &&
        !send(watcher, wire::callHeader(kWatchNames, FLAG_ONEWAY, 0), std::move(names))) {
        status = STATUS_NO_MEMORY;
    }
    // What is held now is the listing; the backlog allowed comes on top of it.
    watcher.watchAllowance = watcher.channel.outputBytes() + kWatcherBacklogBytes;
    watcher.resyncing = false;
    return status;
}

void ManagerServer::notifyWatchers(uint32_t code, const String16& name) {
    if (mWatchers.empty() || mStopping)
        return;
    std::vector<uint64_t> lost;
    for (uint64_t id : mWatchers) {
        Connection* watcher = lookup(id);
        if (watcher == nullptr || watcher->resyncing ||
            !manager_codec::matchesPattern(watcher->pattern, name)) {
            continue;
        }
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
            // Too far behind: nothing more until it has read what it has, then the
            // present names again (the sweep looks).
            logPeerEvent(watcher->peer.uid,
                         "servicemanager: a watcher (uid %u pid %d) fell behind; it will be "
                         "sent the present names again",
                         watcher->peer.uid, watcher->peer.pid);
            watcher->resyncing = true;
            continue;
        }
        if (!send(*watcher, wire::callHeader(code, FLAG_ONEWAY, 0), std::move(notice)))
            lost.push_back(id);
    }
    for (uint64_t id : lost)
        closeConnection(id, "watcher lost");
}

}  // namespace platform::manager
