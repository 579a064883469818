// The servicemanager's event loop: the listening socket, every connection, the calls.
//
// One thread, one epoll set, level-triggered, every socket non-blocking. There are
// two kinds of connection: clients (accepted on the listener; their SO_PEERCRED is
// their identity for everything they ask) and registrations (the connection a host
// hands over with ADD; held while its name is registered, and its hang-up removes
// the name at once). Each connection has a bounded input reader and a bounded
// output queue: a peer that sends too much gets STATUS_TOO_LARGE, a peer that
// stops reading is dropped, and nobody is ever waited on. A lookup creates a
// socketpair, queues one end to the host as a one-way CONNECT call with the
// client's credentials, and returns the other end to the client in the reply.
#include "manager_server.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "manager_codec.h"
#include "platform/manager_protocol.h"
#include "platform_codes.h"
#include "unix_socket.h"

namespace platform::manager {

namespace {

// The manager's calls carry a name or two; nothing legitimate comes near this.
constexpr size_t kMaxRequestBytes = 64u << 10;
constexpr uint64_t kListenerId = 1;
constexpr uint64_t kSignalId = 2;
constexpr uint64_t kFirstConnectionId = 16;

// Bytes of one LIST reply when every name slot holds a name of the longest length:
// the count item, then per name a tag, a length and the padded units.
size_t largestListReply(size_t maxNames) {
    size_t perName = 8 + ((kMaxServiceNameUnits * 2 + 3) & ~size_t{3});
    return wire::kHeaderSize + 8 + maxNames * perName;
}

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof(line) - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    size_t length =
        static_cast<size_t>(n) < sizeof(line) - 1 ? static_cast<size_t>(n) : sizeof(line) - 2;
    line[length++] = '\n';
    // One write per line so lines from several processes on one stderr do not mix.
    ssize_t ignored = write(STDERR_FILENO, line, length);
    (void)ignored;
}

std::string nameText(const String16& name) {
    return utf8Of(name).c_str();
}

}  // namespace

struct ManagerServer::Connection {
    Connection(uint64_t connectionId, UniqueFd socket, bool registration,
               const CallerIdentity& credentials, size_t writerBound)
        : id(connectionId),
          channel(std::move(socket), kMaxRequestBytes, writerBound),
          isRegistration(registration),
          peer(credentials) {}

    uint64_t id;
    Channel channel;
    bool isRegistration;
    // A client's own credentials; for a registration, those of the client that added it.
    CallerIdentity peer;
    bool watchingOutput = false;
    // A registration's interface name, when the host gave one: handed out with
    // every lookup so the reference can answer the interface query itself.
    std::optional<String16> interfaceName;
};

ManagerServer::ManagerServer(const ManagerLimits& limits)
    : mLimits(limits),
      mWriterBound(std::max(limits.maxQueuedBytes, largestListReply(limits.names.maxNames))),
      mRegistry(limits.names),
      mNextId(kFirstConnectionId) {}

ManagerServer::~ManagerServer() {
    // Every socket leaves the epoll set before it closes.
    while (!mConnections.empty())
        closeConnection(mConnections.begin()->first, "shutting down");
}

bool ManagerServer::init(UniqueFd listener, std::string* error) {
    mListener = std::move(listener);
    mEpoll.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!mEpoll) {
        *error = std::string("epoll_create1: ") + std::strerror(errno);
        return false;
    }
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    // An ignored signal never becomes pending, so a manager started with SIGINT
    // ignored (as background jobs are) would miss it: restore the default first.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    mSignals.reset(signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!mSignals) {
        *error = std::string("signalfd: ") + std::strerror(errno);
        return false;
    }
    mReserveFd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerId;
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, mListener.get(), &event) != 0) {
        *error = std::string("epoll_ctl: ") + std::strerror(errno);
        return false;
    }
    event.data.u64 = kSignalId;
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, mSignals.get(), &event) != 0) {
        *error = std::string("epoll_ctl: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void ManagerServer::run() {
    while (!mStopping && serveOnce(-1) >= 0) {
    }
}

int ManagerServer::serveOnce(int timeoutMs) {
    constexpr int kEventsPerWait = 64;
    epoll_event events[kEventsPerWait];
    int n = epoll_wait(mEpoll.get(), events, kEventsPerWait, timeoutMs);
    if (n < 0) {
        if (errno == EINTR)
            return 0;
        logLine("servicemanager: epoll_wait: %s", std::strerror(errno));
        return -1;
    }
    for (int i = 0; i < n && !mStopping; ++i) {
        uint64_t id = events[i].data.u64;
        if (id == kListenerId) {
            acceptConnections();
        } else if (id == kSignalId) {
            signalfd_siginfo info;
            while (read(mSignals.get(), &info, sizeof(info)) == sizeof(info))
                mStopping = true;
        } else {
            handleEvent(id, events[i].events);
        }
    }
    return n;
}

void ManagerServer::acceptConnections() {
    for (;;) {
        UniqueFd fd;
        CallerIdentity peer;
        const status_t status = acceptUnix(mListener.get(), &fd, &peer);
        if (status == STATUS_LIMIT_REACHED && mReserveFd) {
            // Out of fds: accept and close one pending connection with the reserve
            // fd, so the listener does not stay readable and spin the loop. The
            // spare lookup pairs go too: clients come before lookups made ahead.
            mSparePairs.clear();
            mReserveFd.reset();
            UniqueFd shed(accept4(mListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            shed.reset();
            mReserveFd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
            logLine("servicemanager: refused a connection: out of file descriptors");
            continue;
        }
        if (status != STATUS_OK)
            return;  // none waiting, or an error the next wakeup may not have
        (void)adoptClient(std::move(fd), peer);
    }
}

bool ManagerServer::adoptClient(UniqueFd fd, const CallerIdentity& peer) {
    if (mClientCount >= mLimits.maxConnections) {
        logLine("servicemanager: refused a connection (uid %u pid %d): %zu connections", peer.uid,
                peer.pid, mClientCount);
        return false;
    }
    size_t& ofUid = mClientsByUid[peer.uid];
    if (ofUid >= mLimits.maxConnectionsPerUid) {
        logLine(
            "servicemanager: refused a connection (uid %u pid %d): %zu connections "
            "of that uid",
            peer.uid, peer.pid, ofUid);
        return false;
    }
    uint64_t id = mNextId++;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    // The channel reads and writes with MSG_DONTWAIT: the fd's mode is left alone.
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) {
        if (ofUid == 0)
            mClientsByUid.erase(peer.uid);
        return false;
    }
    ++ofUid;
    ++mClientCount;
    mConnections.emplace(
        id, std::make_unique<Connection>(id, std::move(fd), false, peer, mWriterBound));
    return true;
}

ManagerServer::Connection* ManagerServer::lookup(uint64_t id) {
    auto it = mConnections.find(id);
    return it == mConnections.end() ? nullptr : it->second.get();
}

void ManagerServer::handleEvent(uint64_t id, uint32_t events) {
    Connection* connection = lookup(id);
    if (connection == nullptr)
        return;  // closed earlier in this round
    if (events & EPOLLIN) {
        if (!readFrom(*connection)) {
            closeConnection(id, "connection closed");
            return;
        }
        connection = lookup(id);
        if (connection == nullptr)
            return;
    }
    if (events & EPOLLOUT) {
        if (connection->channel.flush() != STATUS_OK || !updateInterest(*connection)) {
            closeConnection(id, "connection lost");
            return;
        }
    }
    // Hang-up with nothing left to read: the peer is gone.
    if ((events & (EPOLLHUP | EPOLLERR)) && !(events & EPOLLIN)) {
        closeConnection(id, "connection closed");
    }
}

bool ManagerServer::readFrom(Connection& connection) {
    return connection.channel.receive([&](wire::Message& message) {
        // Hosts have nothing to say on a registration connection, and the manager
        // makes no calls that expect replies: such messages are read and dropped.
        status_t status = STATUS_OK;
        if (!connection.isRegistration) {
            status =
                connection.channel.answer(message, [&](uint32_t code, Parcel& data, Parcel* reply) {
                    return dispatchCall(connection, code, data, reply);
                });
        }
        afterMessage();
        return keepAfterSend(connection, status);
    });
}

status_t ManagerServer::dispatchCall(Connection& client, uint32_t code, Parcel& data,
                                     Parcel* reply) {
    static const String16 kInterface(kServiceManagerInterface);
    if (auto answered = answerPlatformCodes(code, data, reply, kInterface))
        return *answered;
    switch (code) {
        case kManagerFind:
            return find(client, data, reply);
        case kManagerList:
            return list(reply);
        case kManagerAdd:
            return add(client, data);
        default:
            return STATUS_UNKNOWN_CODE;
    }
}

status_t ManagerServer::find(Connection& client, Parcel& data, Parcel* reply) {
    String16 name;
    if (manager_codec::readFindRequest(data, &name) != STATUS_OK)
        return STATUS_BAD_VALUE;
    const Registration* registration = mRegistry.find(name);
    Connection* host = registration ? lookup(registration->connection) : nullptr;
    if (host == nullptr)
        return manager_codec::writeFindReply(reply, UniqueFd(), std::nullopt);

    UniqueFd hostEnd;
    UniqueFd clientEnd;
    if (!takePair(&hostEnd, &clientEnd))
        return STATUS_NO_MEMORY;
    Parcel connect;
    status_t status = manager_codec::writeHandOver(&connect, std::move(hostEnd), client.peer);
    if (status != STATUS_OK)
        return status;
    const wire::Header header = wire::callHeader(kHostConnect, FLAG_ONEWAY, 0);
    // Sent before the reply, so a client never holds an end whose host end is not yet
    // on its way to the host: if the manager dies right after answering, the host
    // still gets the connection.
    if (!send(*host, header, std::move(connect), &mSentHandOvers)) {
        closeConnection(host->id, "host stopped reading");
        return manager_codec::writeFindReply(reply, UniqueFd(), std::nullopt);
    }
    return manager_codec::writeFindReply(reply, std::move(clientEnd), host->interfaceName);
}

bool ManagerServer::takePair(UniqueFd* hostEnd, UniqueFd* clientEnd) {
    if (!mSparePairs.empty()) {
        *hostEnd = std::move(mSparePairs.back().hostEnd);
        *clientEnd = std::move(mSparePairs.back().clientEnd);
        mSparePairs.pop_back();
        return true;
    }
    return makeSocketPair(hostEnd, clientEnd) == STATUS_OK;
}

void ManagerServer::afterMessage() {
    mSentHandOvers.clear();
    // Four fds at most; given up first when fds run short (see acceptConnections).
    while (mSparePairs.size() < kSparePairs) {
        SparePair pair;
        if (makeSocketPair(&pair.hostEnd, &pair.clientEnd) != STATUS_OK)
            break;
        mSparePairs.push_back(std::move(pair));
    }
}

status_t ManagerServer::list(Parcel* reply) {
    return manager_codec::writeListReply(reply, mRegistry.names());
}

status_t ManagerServer::add(Connection& client, Parcel& data) {
    manager_codec::AddRequest request;
    if (manager_codec::readAddRequest(data, &request) != STATUS_OK) {
        logLine("servicemanager: refused a malformed registration (uid %u pid %d)", client.peer.uid,
                client.peer.pid);
        return STATUS_BAD_VALUE;
    }
    const String16& name = request.name;
    UniqueFd& registrationFd = request.registration;
    struct stat info {};
    if (fstat(registrationFd.get(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        logLine("servicemanager: refused a registration without a socket (uid %u pid %d)",
                client.peer.uid, client.peer.pid);
        return STATUS_BAD_VALUE;
    }
    uint64_t id = mNextId++;
    std::optional<ConnectionId> replaced;
    status_t status = mRegistry.add(name, client.peer.uid, client.peer.pid, id, &replaced);
    if (status == STATUS_BAD_VALUE) {
        // The name is not echoed: it may hold anything, control characters included.
        logLine("servicemanager: refused an invalid name of %zu units (uid %u pid %d)", name.size(),
                client.peer.uid, client.peer.pid);
        return status;
    }
    if (status != STATUS_OK) {
        logLine("servicemanager: refused %s (uid %u pid %d): %s", nameText(name).c_str(),
                client.peer.uid, client.peer.pid, statusText(status));
        return status;
    }
    // Its mode is left alone: the registrant may still share this file description.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, registrationFd.get(), &event) != 0) {
        mRegistry.removeConnection(id);
        if (replaced)
            closeConnection(*replaced, "replaced");
        return STATUS_NO_MEMORY;
    }
    auto registration = std::make_unique<Connection>(id, std::move(registrationFd), true,
                                                     client.peer, mWriterBound);
    registration->interfaceName = std::move(request.interfaceName);
    mConnections.emplace(id, std::move(registration));
    if (replaced) {
        closeConnection(*replaced, "replaced");
        logLine("servicemanager: replaced %s (uid %u pid %d)", nameText(name).c_str(),
                client.peer.uid, client.peer.pid);
    } else {
        logLine("servicemanager: added %s (uid %u pid %d)", nameText(name).c_str(), client.peer.uid,
                client.peer.pid);
    }
    return STATUS_OK;
}

bool ManagerServer::send(Connection& connection, const wire::Header& header, Parcel data,
                         std::vector<Parcel>* sent) {
    return keepAfterSend(connection, connection.channel.send(header, std::move(data), sent));
}

bool ManagerServer::keepAfterSend(Connection& connection, status_t status) {
    if (status == STATUS_LIMIT_REACHED || status == STATUS_TOO_LARGE) {
        logLine("servicemanager: dropping a connection (uid %u pid %d): it stopped reading",
                connection.peer.uid, connection.peer.pid);
        return false;
    }
    return status == STATUS_OK && updateInterest(connection);
}

bool ManagerServer::updateInterest(Connection& connection) {
    bool wantOutput = connection.channel.wantsOutput();
    if (wantOutput == connection.watchingOutput)
        return true;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | (wantOutput ? EPOLLOUT : 0u);
    event.data.u64 = connection.id;
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_MOD, connection.channel.fd(), &event) != 0)
        return false;
    connection.watchingOutput = wantOutput;
    return true;
}

void ManagerServer::closeConnection(uint64_t id, const char* reason) {
    auto it = mConnections.find(id);
    if (it == mConnections.end())
        return;
    std::unique_ptr<Connection> connection = std::move(it->second);
    mConnections.erase(it);
    epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, connection->channel.fd(), nullptr);
    if (connection->isRegistration) {
        std::optional<String16> name = mRegistry.removeConnection(id);
        if (name) {
            logLine("servicemanager: removed %s (uid %u pid %d): %s", nameText(*name).c_str(),
                    connection->peer.uid, connection->peer.pid, reason);
        }
    } else {
        --mClientCount;
        auto count = mClientsByUid.find(connection->peer.uid);
        if (count != mClientsByUid.end() && --count->second == 0)
            mClientsByUid.erase(count);
    }
}

}  // namespace platform::manager
