// The servicemanager's calls: FIND, CONNECT, LIST and ADD, and what a registration
// needs (its connection, the watch on its registrant's process, its retirement).
// WATCH is in manager_watch.cpp.
//
// A lookup answers with the registration (its interface name and generation) and
// touches no host. A connect names that generation, takes a socket pair, sends one
// end to the host as a one-way hand-over with the client's credentials, and
// returns the other end to the client in the reply. A host that has not taken the
// hand-overs already queued for it makes connects to its names fail busy rather
// than grow the queue. A registration is
// checked (its connection must be the registrant's own pair) and a live name is
// taken over only when the registrant asks and may; the replaced host is told.
// Before any of that, the name policy says whether the registrant may hold the
// name at all.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "manager_codec.h"
#include "manager_connection.h"
#include "manager_log.h"
#include "manager_server.h"
#include "platform/manager_protocol.h"
#include "platform_codes.h"
#include "registration_check.h"
#include "unix_socket.h"

namespace platform::manager {

status_t ManagerServer::dispatchCall(Connection& client, uint32_t code, Parcel& data,
                                     Parcel* reply) {
    static const String16 kInterface(kServiceManagerInterface);
    if (auto answered = answerPlatformCodes(code, data, reply, kInterface))
        return *answered;
    switch (code) {
        case kManagerFind:
            return find(data, reply);
        case kManagerConnect:
            return connect(client, data, reply);
        case kManagerList:
            return list(reply);
        case kManagerAdd:
            return add(client, data);
        case kManagerWatch:
            return watch(client, data);
        default:
            return STATUS_UNKNOWN_CODE;
    }
}

status_t ManagerServer::find(Parcel& data, Parcel* reply) {
    String16 name;
    if (manager_codec::readFindRequest(data, &name) != STATUS_OK)
        return STATUS_BAD_VALUE;
    const Registration* registration = mRegistry.find(name);
    const Connection* host = registration ? lookup(registration->connection) : nullptr;
    if (host == nullptr)
        return manager_codec::writeFindReply(reply, UniqueFd(), std::nullopt);
    // The registration's own id is its generation: ids are never reused while the
    // manager runs, so a CONNECT naming it reaches this registration or none.
    return manager_codec::writeFindRegistration(reply, host->interfaceName, host->id);
}

status_t ManagerServer::connect(Connection& client, Parcel& data, Parcel* reply) {
    manager_codec::ConnectRequest request;
    if (manager_codec::readConnectRequest(data, &request) != STATUS_OK)
        return STATUS_BAD_VALUE;
    const Registration* registration = mRegistry.find(request.name);
    Connection* host = registration && registration->connection == request.generation
                           ? lookup(registration->connection)
                           : nullptr;
    if (host == nullptr)
        return STATUS_DEAD_OBJECT;  // gone, or registered again since the lookup
    // The client's end goes to it in the reply: one that leaves the ends it was
    // given unread, or whose uid holds its share of fds, gets no more.
    if (client.channel.outputFds() > 0)
        (void)client.channel.refreshInFlight();
    if (client.channel.outputFds() >= kMaxUnreadClientFds || !client.ledger.charge().fdsFit(1)) {
        logPeerEvent(client.peer.uid,
                     "servicemanager: a connection to %s is refused (uid %u pid %d): it has "
                     "not read the ones it was given",
                     nameText(request.name).c_str(), client.peer.uid, client.peer.pid);
        return STATUS_LIMIT_REACHED;
    }
    if (!mHandOvers.hostTakes(*host, client)) {
        logPeerEvent(client.peer.uid,
                     "servicemanager: a connection to %s is refused (uid %u): its host (pid %d) "
                     "is not taking connections",
                     nameText(request.name).c_str(), client.peer.uid, host->peer.pid);
        return STATUS_BUSY;
    }

    UniqueFd hostEnd;
    UniqueFd clientEnd;
    if (!mHandOvers.takePair(&hostEnd, &clientEnd))
        return STATUS_NO_MEMORY;
    // Before the client holds its end: its very first call then names its sender.
    (void)reportSenders(hostEnd.get());
    Parcel handOver;
    status_t status = manager_codec::writeHandOver(&handOver, std::move(hostEnd), client.peer);
    if (status != STATUS_OK)
        return status;
    // Sent before the reply, so a client never holds an end whose host end is not yet
    // on its way to the host: if the manager dies right after answering, the host
    // still gets the connection.
    const wire::Header header = wire::callHeader(kHostConnect, FLAG_ONEWAY, 0);
    status = host->channel.send(header, std::move(handOver), mHandOvers.sent());
    if (status != STATUS_OK && status != STATUS_DEAD_OBJECT)
        return STATUS_BUSY;  // not taken: the host keeps its names all the same
    if (status == STATUS_DEAD_OBJECT || !settle(*host, STATUS_OK)) {
        closeConnection(host->id, "connection lost");
        return STATUS_DEAD_OBJECT;
    }
    HandOvers::counted(*host, client);
    return manager_codec::writeConnectReply(reply, std::move(clientEnd));
}

status_t ManagerServer::list(Parcel* reply) {
    return manager_codec::writeListReply(reply, mRegistry.names());
}

status_t ManagerServer::add(Connection& client, Parcel& data) {
    const Credentials& registrant = client.peer;
    manager_codec::AddRequest request;
    if (manager_codec::readAddRequest(data, &request) != STATUS_OK) {
        logPeerEvent(registrant.uid,
                     "servicemanager: refused a malformed registration (uid %u pid %d)",
                     registrant.uid, registrant.pid);
        return STATUS_BAD_VALUE;
    }
    if (checkRegistrationSocket(request.registration.get(), registrant) != STATUS_OK) {
        logPeerEvent(registrant.uid,
                     "servicemanager: refused a registration whose connection is not a pair of "
                     "its own (uid %u pid %d)",
                     registrant.uid, registrant.pid);
        return STATUS_BAD_VALUE;
    }
    const String16& name = request.name;
    if (!manager_codec::isValidServiceName(name)) {
        // The name is not echoed: it may hold anything, control characters included.
        logPeerEvent(registrant.uid,
                     "servicemanager: refused an invalid name of %zu units (uid %u pid %d)",
                     name.size(), registrant.uid, registrant.pid);
        return STATUS_BAD_VALUE;
    }
    // Whether this uid may hold the name at all comes before whether it is free.
    const std::string text = nameText(name);
    if (!mPolicy.mayRegister(PolicySubject{registrant.uid, registrant.gid, client.groups}, text)) {
        logPeerEvent(registrant.uid,
                     "servicemanager: refused %s (uid %u pid %d): not allowed by the name policy",
                     text.c_str(), registrant.uid, registrant.pid);
        return STATUS_PERMISSION_DENIED;
    }
    // A holder that is gone but not yet noticed does not keep its successor out.
    if (const Registration* held = mRegistry.find(name)) {
        Connection* holder = lookup(held->connection);
        if (holder != nullptr && holderGone(*holder))
            closeConnection(holder->id, "connection closed");
    }
    const bool privileged = client.privileged;
    const uint64_t id = mNextId++;
    std::optional<ConnectionId> replaced;
    status_t status = mRegistry.add(name, Registrant{registrant.uid, registrant.pid, privileged},
                                    request.replace, id, &replaced);
    if (status != STATUS_OK) {
        logPeerEvent(registrant.uid, "servicemanager: refused %s (uid %u pid %d): %s", text.c_str(),
                     registrant.uid, registrant.pid, statusText(status));
        return status;
    }
    status = adoptRegistration(id, std::move(request.registration), registrant, privileged,
                               std::move(request.interfaceName));
    if (status != STATUS_OK) {
        (void)mRegistry.removeConnection(id);
        if (replaced) {
            closeConnection(*replaced, "replaced");
            notifyWatchers(kWatchRemoved, name);  // the old holder is gone too
        }
        return status;
    }
    if (replaced) {
        retire(*replaced);
        logPeerEvent(registrant.uid, "servicemanager: replaced %s (uid %u pid %d)", text.c_str(),
                     registrant.uid, registrant.pid);
        notifyWatchers(kWatchRemoved, name);
    } else {
        logPeerEvent(registrant.uid, "servicemanager: added %s (uid %u pid %d)", text.c_str(),
                     registrant.uid, registrant.pid);
    }
    notifyWatchers(kWatchAdded, name);
    return STATUS_OK;
}

status_t ManagerServer::adoptRegistration(uint64_t id, UniqueFd fd, const Credentials& registrant,
                                          bool privileged, String16 interfaceName) {
    // The name goes when the registrant's process does, whatever it did with the
    // other end of the pair.
    if (!mProcesses.watch(registrant.pid))
        return STATUS_DEAD_OBJECT;
    const int sendBuffer = kRegistrationSendBuffer;
    (void)setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    // Its mode is left alone: the registrant may still share this file description.
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) {
        mProcesses.unwatch(registrant.pid);
        return STATUS_NO_MEMORY;
    }
    auto registration = std::make_unique<Connection>(
        id, std::move(fd), mRegistrationLimits, Connection::Kind::Registration, registrant,
        PeerCharge(mBudget, registrant.uid, privileged));
    registration->interest = event.events;
    registration->interfaceName = std::move(interfaceName);
    mConnections.emplace(id, std::move(registration));
    return STATUS_OK;
}

void ManagerServer::retire(uint64_t id) {
    if (Connection* old = lookup(id)) {
        // Best effort: a host that does not read learns it from the hang-up alone.
        Parcel notice;
        if (manager_codec::writeReplaced(&notice) == STATUS_OK)
            (void)old->channel.send(wire::callHeader(kHostReplaced, FLAG_ONEWAY, 0),
                                    std::move(notice));
    }
    closeConnection(id, "replaced");
}

bool ManagerServer::holderGone(const Connection& registration) const {
    pollfd entry = {registration.channel.fd(), POLLRDHUP, 0};
    if (poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLRDHUP | POLLERR)))
        return true;
    return mProcesses.ended(registration.peer.pid);
}

void ManagerServer::processExited(int32_t pid) {
    std::vector<uint64_t> held;
    for (const auto& [id, connection] : mConnections) {
        if (connection->kind != Connection::Kind::Client && connection->peer.pid == pid)
            held.push_back(id);
    }
    for (uint64_t id : held)
        closeConnection(id, "its process ended");
    // Gone whatever the count said: an exited process's pidfd stays readable.
    mProcesses.forget(pid);
}

}  // namespace platform::manager
