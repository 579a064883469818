// The servicemanager's event loop: the listening socket, every connection, timers.
//
// One thread, one epoll set, level-triggered, every socket non-blocking. There are
// three kinds of connection: clients (accepted on the listener; their SO_PEERCRED is
// their identity for everything they ask), registrations (the connection a host
// hands over with ADD; held while its name is registered, and its hang-up, or the
// end of the registrant's process, removes the name at once) and watchers (the
// connection a client hands over with WATCH, which the manager only writes to).
// All are channels with bounds on what they read and queue, each with the ledger of
// what it holds for its peer (PeerLedger). A client whose reply is not yet written
// is read no further (backpressure), so one that does not read costs one reply;
// queued output is charged to the peer's uid; a peer past a bound, or stuck half
// way through a message or with output that makes no progress for too long, is
// dropped. At the fd limit the listener leaves the epoll set for a moment instead
// of spinning on it. The calls themselves are in manager_calls.cpp.
#include "manager_server.h"

#include <errno.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "manager_connection.h"
#include "manager_log.h"
#include "platform/manager_protocol.h"
#include "unix_socket.h"

namespace platform::manager {

namespace {

constexpr uint64_t kListenerId = 1;
constexpr uint64_t kSignalId = 2;
// How long the listener rests when accepting fails for want of fds or memory.
constexpr int kAcceptPauseMs = 100;
// How often stuck connections are looked for while there are connections.
constexpr int kSweepIntervalMs = 1000;

// Bytes of one LIST reply when every name slot holds a name of the longest length:
// the count item, then per name a tag, a length and the padded units.
size_t largestListReply(size_t maxNames) {
    size_t perName = 8 + ((kMaxServiceNameUnits * 2 + 3) & ~size_t{3});
    return wire::kHeaderSize + 8 + maxNames * perName;
}

}  // namespace

ManagerServer::ManagerServer(const ManagerLimits& limits, NamePolicy policy)
    : mLimits(limits),
      mPolicy(std::move(policy)),
      mClientLimits{kMaxRequestBytes, kMaxRequestFds,
                    std::max(limits.maxQueuedBytes, largestListReply(limits.names.maxNames)), 1},
      mRegistrationLimits{kMaxRequestBytes, 0, kMaxQueuedHandOverBytes, limits.maxHandOversPerHost},
      mWatcherLimits{
          kMaxRequestBytes, 0,
          largestListReply(limits.names.maxNames) + kWatcherBacklogBytes + wire::kHeaderSize, 0},
      mRegistry(limits.names),
      mBudget(budgetLimitsOf(limits)),
      mNextId(kFirstConnectionId),
      mWatchers([this](Connection& watcher, const wire::Header& header, Parcel data) {
          return send(watcher, header, std::move(data));
      }),
      mProcesses(limits.watchProcessesByPolling),
      mHandOvers(limits.maxHandOversPerHost) {}

ManagerServer::~ManagerServer() {
    mStopping = true;  // no notices to watchers about to close too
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
    mProcesses.attach(mEpoll.get());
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

int ManagerServer::nextTimeoutMs(int64_t now) const {
    int64_t next = -1;
    if (!mAccepting)
        next = mResumeAcceptingMs;
    if (!mConnections.empty() && (next < 0 || mNextSweepMs < next))
        next = mNextSweepMs;
    if (next < 0)
        return -1;
    return static_cast<int>(std::clamp<int64_t>(next - now, 0, kSweepIntervalMs));
}

int ManagerServer::serveOnce(int timeoutMs) {
    constexpr int kEventsPerWait = 64;
    epoll_event events[kEventsPerWait];
    const int timer = nextTimeoutMs(monotonicMs());
    if (timeoutMs < 0 || (timer >= 0 && timer < timeoutMs))
        timeoutMs = timer;
    int n = epoll_wait(mEpoll.get(), events, kEventsPerWait, timeoutMs);
    if (n < 0) {
        if (errno == EINTR)
            return 0;
        logLine("servicemanager: epoll_wait: %s", std::strerror(errno));
        return -1;
    }
    for (int i = 0; i < n && !mStopping; ++i) {
        const uint64_t id = events[i].data.u64;
        if (id == kListenerId) {
            acceptConnections();
        } else if (id == kSignalId) {
            signalfd_siginfo info;
            while (read(mSignals.get(), &info, sizeof(info)) == sizeof(info))
                mStopping = true;
        } else if (id >= ProcessWatches::kEpollBase) {
            processExited(static_cast<int32_t>(id - ProcessWatches::kEpollBase));
        } else {
            handleEvent(id, events[i].events);
        }
    }
    const int64_t now = monotonicMs();
    if (!mAccepting && now >= mResumeAcceptingMs)
        resumeAccepting();
    if (now >= mNextSweepMs) {
        sweep(now);
        mNextSweepMs = now + kSweepIntervalMs;
    }
    return n;
}

void ManagerServer::acceptConnections() {
    while (mAccepting) {
        UniqueFd fd;
        Credentials peer;
        const status_t status = acceptUnix(mListener.get(), &fd, &peer);
        if (status == STATUS_LIMIT_REACHED || status == STATUS_NO_MEMORY) {
            pauseAccepting();
            return;
        }
        if (status != STATUS_OK)
            return;           // none waiting, or an error the next wakeup may not have
        mShortOfFds = false;  // the episode is over
        (void)adoptClient(std::move(fd), peer);
    }
}

void ManagerServer::pauseAccepting() {
    // Out of fds: the listener leaves the epoll set until a connection closes or a
    // moment passes, so its readiness cannot spin the loop; what is connected is
    // served meanwhile. Logged once per episode.
    if (mAccepting) {
        epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, mListener.get(), nullptr);
        mAccepting = false;
    }
    if (!mShortOfFds) {
        mShortOfFds = true;
        logLine("servicemanager: out of file descriptors; not accepting connections for now");
    }
    mResumeAcceptingMs = monotonicMs() + kAcceptPauseMs;
}

void ManagerServer::resumeAccepting() {
    if (mAccepting)
        return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerId;
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, mListener.get(), &event) != 0) {
        mResumeAcceptingMs = monotonicMs() + kAcceptPauseMs;
        return;
    }
    mAccepting = true;
}

bool ManagerServer::adoptClient(UniqueFd fd, const Credentials& peer) {
    // Root and the policy's system users share the room kept in every limit.
    PolicySubject subject{peer.uid, peer.gid, mPolicy.groupsOf(fd.get())};
    const bool privileged = mPolicy.isSystem(subject);
    PeerCharge charge;
    if (!PeerCharge::admit(mBudget, peer.uid, privileged, &charge)) {
        logPeerEvent(peer.uid,
                     "servicemanager: refused a connection (uid %u pid %d): %zu connections of "
                     "that uid, %zu in all",
                     peer.uid, peer.pid, mBudget.connectionsOf(peer.uid), mBudget.connections());
        return false;
    }
    const uint64_t id = mNextId++;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    // The channel reads and writes with MSG_DONTWAIT: the fd's mode is left alone.
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0)
        return false;
    auto connection = std::make_unique<Connection>(
        id, std::move(fd), mClientLimits, Connection::Kind::Client, peer, std::move(charge));
    connection->interest = event.events;
    connection->groups = std::move(subject.groups);
    mConnections.emplace(id, std::move(connection));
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
    if (events & EPOLLOUT) {
        if (!settle(*connection, connection->channel.flush())) {
            closeConnection(id, "connection lost");
            return;
        }
    }
    // Requests a paused turn left are taken up once the reply before them is out.
    const bool waiting = connection->kind == Connection::Kind::Client &&
                         !connection->channel.wantsOutput() &&
                         connection->channel.hasWaitingMessage();
    if ((events & EPOLLIN) || waiting) {
        if (!readFrom(*connection)) {
            closeConnection(id, "connection closed");
            return;
        }
    } else if (events & (EPOLLHUP | EPOLLERR)) {
        closeConnection(id, "connection closed");  // the peer is gone, nothing left to read
    }
}

bool ManagerServer::readFrom(Connection& connection) {
    const bool keep = connection.channel.receive([&](wire::Message& message) {
        status_t status = STATUS_OK;
        if (connection.kind != Connection::Kind::Client) {
            // Hosts and watchers have nothing to say on their connections: read and dropped.
        } else if (message.header.kind == wire::kKindCall && (message.header.flags & FLAG_ONEWAY)) {
            // Every manager call answers; a one-way one is refused before any work.
            logPeerEvent(connection.peer.uid,
                         "servicemanager: refused a one-way request (uid %u pid %d)",
                         connection.peer.uid, connection.peer.pid);
        } else {
            status =
                connection.channel.answer(message, [&](uint32_t code, Parcel& data, Parcel* reply) {
                    return dispatchCall(connection, code, data, reply);
                });
        }
        mHandOvers.afterMessage(mAccepting);
        if (!settle(connection, status))
            return Channel::Next::Drop;
        // Backpressure: a client is read no further while a reply waits for it.
        return connection.kind == Connection::Kind::Client && connection.channel.wantsOutput()
                   ? Channel::Next::Pause
                   : Channel::Next::Continue;
    });
    // Only a peer that is being read can be blamed for a message it left unfinished;
    // one paused for its unsent reply is timed by that reply instead.
    const bool paused =
        connection.kind == Connection::Kind::Client && connection.channel.wantsOutput();
    connection.ledger.noteInput(connection.channel.partial() && !paused, monotonicMs());
    return keep;
}

bool ManagerServer::send(Connection& connection, const wire::Header& header, Parcel data,
                         std::vector<Parcel>* sent) {
    return settle(connection, connection.channel.send(header, std::move(data), sent));
}

bool ManagerServer::settle(Connection& connection, status_t status) {
    const uint32_t uid = connection.peer.uid;
    if (status == STATUS_LIMIT_REACHED || status == STATUS_TOO_LARGE) {
        logPeerEvent(uid,
                     "servicemanager: dropping a connection (uid %u pid %d): it stopped reading",
                     uid, connection.peer.pid);
        return false;
    }
    if (status != STATUS_OK)
        return false;

    // Memory and fds held for the peer, here and unread in the kernel. A host is
    // never dropped for it: connects to its names are refused busy instead.
    const size_t held = connection.channel.outputBytes();
    if (!connection.ledger.hold(held, connection.channel.outputFds()) &&
        connection.kind != Connection::Kind::Registration) {
        logPeerEvent(uid,
                     "servicemanager: dropping a connection (uid %u pid %d): its uid has %zu "
                     "bytes of replies unread",
                     uid, connection.peer.pid, held);
        return false;
    }
    connection.ledger.noteOutput(connection.channel.queuedBytes(), monotonicMs());

    const bool output = connection.channel.wantsOutput();
    uint32_t interest;
    if (connection.kind != Connection::Kind::Client)
        interest = EPOLLIN | EPOLLRDHUP | (output ? EPOLLOUT : 0u);
    else
        interest = output ? static_cast<uint32_t>(EPOLLOUT) : EPOLLIN | EPOLLRDHUP;
    if (interest == connection.interest)
        return true;
    epoll_event event{};
    event.events = interest;
    event.data.u64 = connection.id;
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_MOD, connection.channel.fd(), &event) != 0)
        return false;
    connection.interest = interest;
    return true;
}

void ManagerServer::sweep(int64_t now) {
    std::vector<std::pair<uint64_t, const char*>> stuck;
    std::vector<uint64_t> resync;  // watchers that fell behind and have read it all
    const auto timeout = static_cast<int64_t>(mLimits.peerTimeoutMs);
    for (const auto& [id, connection] : mConnections) {
        const PeerLedger::Stuck state = connection->ledger.stuck(now, timeout);
        if (state == PeerLedger::Stuck::Unfinished) {
            stuck.emplace_back(id, "it left a message unfinished");
        } else if (state == PeerLedger::Stuck::NotReading &&
                   connection->kind != Connection::Kind::Registration) {
            // A slow host keeps its names (its connects are answered busy); a
            // client or watcher that stops reading goes.
            stuck.emplace_back(id, "it stopped reading");
        } else if (connection->ledger.holdsAny()) {
            // What an idle peer has read since is no longer charged to it.
            connection->channel.refreshInFlight();
            (void)settle(*connection, STATUS_OK);
            if (connection->resyncing && connection->channel.outputBytes() == 0)
                resync.push_back(id);
        }
    }
    for (uint64_t id : resync) {
        if (Connection* watcher = lookup(id);
            watcher && mWatchers.sendPresentNames(*watcher, mRegistry.names()) != STATUS_OK)
            closeConnection(id, "watcher lost");
    }
    for (const auto& [id, reason] : stuck) {
        if (Connection* connection = lookup(id)) {
            logPeerEvent(connection->peer.uid,
                         "servicemanager: dropping a connection (uid %u pid %d): %s",
                         connection->peer.uid, connection->peer.pid, reason);
            closeConnection(id, reason);
        }
    }
    // Closed connections go once their peers have read or closed their end.
    mLingering.sweep();
    if (mProcesses.polling()) {
        for (int32_t pid : mProcesses.endedByPolling())
            processExited(pid);
    }
    logSuppressed();
}

void ManagerServer::closeConnection(uint64_t id, const char* reason) {
    auto it = mConnections.find(id);
    if (it == mConnections.end())
        return;
    std::unique_ptr<Connection> connection = std::move(it->second);
    mConnections.erase(it);
    epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, connection->channel.fd(), nullptr);
    if (connection->kind == Connection::Kind::Registration) {
        if (std::optional<String16> name = mRegistry.removeConnection(id)) {
            logPeerEvent(connection->peer.uid, "servicemanager: removed %s (uid %u pid %d): %s",
                         nameText(*name).c_str(), connection->peer.uid, connection->peer.pid,
                         reason);
            notifyWatchers(kWatchRemoved, *name);
        }
    } else if (connection->kind == Connection::Kind::Watcher) {
        mWatchers.remove(id);
    }
    if (connection->kind != Connection::Kind::Client)
        mProcesses.unwatch(connection->peer.pid);
    if (!mStopping && connection->channel.refreshInFlight() &&
        connection->channel.inFlightFds() > 0) {
        // The fds it was sent stay in the kernel, charged to its uid, until read.
        // (Bytes alone are left to the kernel, which bounds them by the buffer.)
        mLingering.keep(connection->channel.releaseFd(), std::move(connection->ledger.charge()),
                        kMaxRequestBytes * 4);
        return;
    }
    resumeAccepting();  // an fd is free again
}

}  // namespace platform::manager
