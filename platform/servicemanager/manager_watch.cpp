// The WATCH call, and the notices of changes handed to the watchers (watchers.h).
//
// A watcher connection is one end of a pair the watching process made and serves.
// The manager only writes to it; one that reads nothing for the peer timeout is
// dropped. Every watcher counts as a connection of its uid and goes with the
// process that asked for it; what is held for it is charged to its uid like any
// other output.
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
    mWatchers.add(added);
    const status_t status = mWatchers.sendPresentNames(added, mRegistry.names());
    if (status != STATUS_OK)
        closeConnection(id, "watch not set up");
    return status;
}

void ManagerServer::notifyWatchers(uint32_t code, const String16& name) {
    if (mStopping)
        return;
    for (uint64_t id : mWatchers.notify(code, name))
        closeConnection(id, "watcher lost");
}

}  // namespace platform::manager
