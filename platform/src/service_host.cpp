// ServiceHost: the process's host loop, serving every connection to its objects.
//
// Design. A small pool of loop threads (HostOptions::workerThreads) share one epoll
// set. Every connection and listening socket is armed one-shot: the thread whose
// epoll_wait returned the event owns that connection until it re-arms it, so it can
// read a call, run it, and write its reply with no lock and no hand-off between
// threads (a call costs the same two thread wake-ups as a plain socket ping-pong).
// One slow call holds one thread; the others go on serving other connections, and
// the slow connection is not read further until its reply is written.
//
// A supervisor thread owns the lifecycle and the registrations: it waits on the stop
// event (written by stop(), also from a signal handler) and on the times at which a
// lost registration is to be tried again. On stop it wakes the loop threads with the
// quit event (level-triggered, so every thread sees it), joins them, and only then
// frees the connections and listening sockets, so nothing is freed under a thread
// still using it.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "host_connection.h"
#include "host_registration.h"
#include "platform/host.h"
#include "wire.h"

namespace platform {
namespace {

// Most loop threads: calls served at once. Beyond this a host wants its own design.
constexpr int kMaxWorkerThreads = 64;
// Most connections served at once. Each costs an fd and about 5 KiB; a host that
// raised its fd limit can serve this many clients, and a flood of clients cannot
// take more than about 20 MiB.
constexpr size_t kMaxConnections = 4096;
// Listen backlog: clients waiting for a loop thread to accept them.
constexpr int kListenBacklog = 128;
// Most connections accepted in one turn, so accepting does not starve calls.
constexpr int kMaxAcceptsPerTurn = 64;
// Pause of a loop thread when accepting fails for want of fds, so a full fd table
// does not turn into a busy loop on the ready listening socket.
constexpr int kAcceptPauseMs = 10;
// Registering again after the manager went away: the first attempt at once, then
// waits from 50 ms doubling to 2 s (a restarted manager is found within 2 s without
// hammering a missing one), giving up after 5 minutes.
constexpr int64_t kFirstRetryDelayMs = 50;
constexpr int64_t kMaxRetryDelayMs = 2000;
constexpr int64_t kGiveUpAfterMs = 5 * 60 * 1000;

// The stop event, for stop() from a signal handler; never closed once made.
std::atomic<int> gStopEventFd{-1};

void signalStop() {
    const int fd = gStopEventFd.load(std::memory_order_relaxed);
    if (fd < 0)
        return;
    const uint64_t one = 1;
    const ssize_t written = ::write(fd, &one, sizeof(one));  // async-signal-safe
    (void)written;
}

void onStopSignal(int) {
    const int savedErrno = errno;
    signalStop();
    errno = savedErrno;
}

void drainEvent(int fd) {
    uint64_t count;
    while (::read(fd, &count, sizeof(count)) > 0) {
    }
}

struct Listener : Watched {
    Listener() : Watched(WatchKind::Listener) {}
    UniqueFd fd;
    std::string path;
    sp<LocalObject> object;
};

// A name this host keeps registered.
struct Registration {
    String16 name;
    sp<LocalObject> object;
    bool connected = false;
    int64_t lostAtMs = 0;
    int64_t nextAttemptMs = 0;
    int64_t delayMs = kFirstRetryDelayMs;
};

// One attempt: a new registration connection, handed to the manager with the ADD.
// On success *hostEnd is the end to serve.
status_t registerWithManager(const String16& name, const LocalObject& object, UniqueFd* hostEnd) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return STATUS_NO_MEMORY;
    UniqueFd mine(ends[0]);
    UniqueFd theirs(ends[1]);
    sp<ServiceManager> manager =
        connectServiceManager(serviceManagerPath(), kRegistrationTimeoutMs);
    if (!manager)
        return STATUS_DEAD_OBJECT;
    const status_t status = sendManagerAdd(*manager->object(), name, std::move(theirs),
                                           kRegistrationTimeoutMs, &object.interfaceName());
    if (status == STATUS_OK)
        *hostEnd = std::move(mine);
    return status;
}

}  // namespace

class HostState : public ConnectionOwner {
  public:
    HostState() {
        mStopEvent.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        mWakeEvent.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        gStopEventFd.store(mStopEvent.get(), std::memory_order_relaxed);
    }

    void configure(const HostOptions& options) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mPhase == Phase::Stopped)
            mOptions = options;
    }

    // `discardStaleStop`: a stop() made while no loop ran is forgotten. *generation
    // (optional) is the count of completed stops when this loop started.
    status_t start(bool discardStaleStop = true, uint64_t* generation = nullptr);
    status_t run();
    status_t addService(const String16& name, const sp<LocalObject>& object);
    status_t listen(const char* path, const sp<LocalObject>& object);

    status_t serveNewConnection(const sp<LocalObject>& object, const CallerIdentity& caller,
                                UniqueFd* peer, ConnectionRole role) {
        if (!object || peer == nullptr)
            return STATUS_BAD_VALUE;
        status_t status = start();
        if (status != STATUS_OK)
            return status;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            return STATUS_NO_MEMORY;
        }
        UniqueFd theirs(ends[1]);
        status = addConnection(UniqueFd(ends[0]), object, caller, role, 0);
        if (status == STATUS_OK)
            *peer = std::move(theirs);
        return status;
    }

    status_t adoptConnection(UniqueFd fd, const sp<LocalObject>& object,
                             const CallerIdentity& caller) override {
        return addConnection(std::move(fd), object, caller, ConnectionRole::Client, 0);
    }

  private:
    enum class Phase { Stopped, Running, Stopping };

    status_t addConnection(UniqueFd fd, const sp<LocalObject>& object, const CallerIdentity& caller,
                           ConnectionRole role, uint64_t registrationId);
    bool ensureEpollLocked();
    void loopThread(int epollFd);
    void acceptAll(Listener* listener, int epollFd);
    void closeConnection(HostConnection* connection);
    void supervisorThread();
    int msUntilNextAttempt();
    void retryRegistrations();
    void teardown();

    std::mutex mMutex;
    std::condition_variable mStoppedCondition;
    Phase mPhase = Phase::Stopped;
    uint64_t mGeneration = 0;  // counts completed stops
    HostOptions mOptions;
    UniqueFd mStopEvent;  // stop() writes it; the supervisor waits on it
    UniqueFd mWakeEvent;  // wakes the supervisor: a registration was lost
    UniqueFd mEpoll;
    UniqueFd mQuitEvent;  // in the epoll set: tells the loop threads to return
    Watched mQuitTag{WatchKind::Quit};
    std::vector<std::thread> mLoopThreads;
    std::thread mSupervisor;
    std::unordered_set<HostConnection*> mConnections;  // owned
    std::vector<std::unique_ptr<Listener>> mListeners;
    std::map<uint64_t, Registration> mRegistrations;
    uint64_t mNextRegistrationId = 1;
};

bool HostState::ensureEpollLocked() {
    if (mEpoll)
        return true;
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd quit(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll || !quit)
        return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &mQuitTag;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, quit.get(), &event) != 0)
        return false;
    mEpoll = std::move(epoll);
    mQuitEvent = std::move(quit);
    return true;
}

status_t HostState::start(bool discardStaleStop, uint64_t* generation) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (generation != nullptr)
        *generation = mGeneration;
    if (mPhase == Phase::Running)
        return STATUS_OK;
    if (mPhase == Phase::Stopping)
        return STATUS_DEAD_OBJECT;
    if (!mStopEvent || !mWakeEvent)
        return STATUS_NO_MEMORY;
    if (mSupervisor.joinable())
        mSupervisor.join();  // a finished earlier run
    if (!ensureEpollLocked())
        return STATUS_NO_MEMORY;
    if (discardStaleStop)
        drainEvent(mStopEvent.get());  // a stop() while nothing ran does not count

    // Process signals go to the application's threads, not to the loop's.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (int signal :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
        sigaddset(&blocked, signal);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const int threads = std::clamp(mOptions.workerThreads, 1, kMaxWorkerThreads);
    bool started = true;
    try {
        for (int i = 0; i < threads; ++i) {
            mLoopThreads.emplace_back(&HostState::loopThread, this, mEpoll.get());
        }
        mSupervisor = std::thread(&HostState::supervisorThread, this);
    } catch (...) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        const uint64_t one = 1;
        (void)!::write(mQuitEvent.get(), &one, sizeof(one));
        for (auto& thread : mLoopThreads)
            thread.join();
        mLoopThreads.clear();
        drainEvent(mQuitEvent.get());
        return STATUS_NO_MEMORY;
    }
    mPhase = Phase::Running;
    return STATUS_OK;
}

status_t HostState::run() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mPhase == Phase::Stopped && mStopEvent)
            drainEvent(mStopEvent.get());  // a stop() while nothing ran does not count
    }
    // The handlers go in before the loop starts, so a signal that comes once the
    // loop answers calls always stops it cleanly.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
    ::sigaction(SIGINT, &action, &oldInt);
    ::sigaction(SIGTERM, &action, &oldTerm);
    uint64_t generation = 0;
    const status_t status = start(false, &generation);
    if (status != STATUS_OK) {
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGTERM, &oldTerm, nullptr);
        return status;
    }

    std::unique_lock<std::mutex> lock(mMutex);
    mStoppedCondition.wait(lock, [&] { return mGeneration != generation; });
    if (mPhase == Phase::Stopped && mSupervisor.joinable())
        mSupervisor.join();
    lock.unlock();

    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    return STATUS_OK;
}

status_t HostState::addConnection(UniqueFd fd, const sp<LocalObject>& object,
                                  const CallerIdentity& caller, ConnectionRole role,
                                  uint64_t registrationId) {
    if (!fd || !object)
        return STATUS_BAD_VALUE;
    auto connection =
        std::make_unique<HostConnection>(std::move(fd), object, caller, role, registrationId);
    {
        // Publishes the new connection's state to whichever loop thread takes it first.
        std::lock_guard<std::mutex> publish(connection->turnLock());
    }
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPhase == Phase::Stopping)
        return STATUS_DEAD_OBJECT;
    if (mConnections.size() >= kMaxConnections)
        return STATUS_LIMIT_REACHED;
    if (!ensureEpollLocked())
        return STATUS_NO_MEMORY;
    epoll_event event{};
    event.events = connection->wantedEvents();
    event.data.ptr = static_cast<Watched*>(connection.get());
    mConnections.insert(connection.get());
    if (::epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, connection->fd(), &event) != 0) {
        mConnections.erase(connection.get());
        return STATUS_NO_MEMORY;
    }
    (void)connection.release();  // owned by mConnections now
    return STATUS_OK;
}

void HostState::loopThread(int epollFd) {
    for (;;) {
        epoll_event event{};
        const int ready = ::epoll_wait(epollFd, &event, 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (ready == 0)
            continue;
        auto* watched = static_cast<Watched*>(event.data.ptr);
        switch (watched->kind) {
            case WatchKind::Quit:
                return;
            case WatchKind::Listener:
                acceptAll(static_cast<Listener*>(watched), epollFd);
                break;
            case WatchKind::Connection: {
                auto* connection = static_cast<HostConnection*>(watched);
                std::unique_lock<std::mutex> turn(connection->turnLock());
                if (connection->service(event.events, *this)) {
                    epoll_event rearm{};
                    rearm.events = connection->wantedEvents();
                    rearm.data.ptr = watched;
                    // Re-armed under the lock: the thread that takes the next event
                    // waits for this turn to end before it may free the connection.
                    if (::epoll_ctl(epollFd, EPOLL_CTL_MOD, connection->fd(), &rearm) == 0)
                        break;
                }
                turn.unlock();
                closeConnection(connection);
                break;
            }
        }
    }
}

void HostState::acceptAll(Listener* listener, int epollFd) {
    for (int i = 0; i < kMaxAcceptsPerTurn; ++i) {
        const int fd =
            ::accept4(listener->fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                ::poll(nullptr, 0, kAcceptPauseMs);
            }
            break;
        }
        UniqueFd client(fd);
        CallerIdentity caller;
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
            caller.pid = credentials.pid;
            caller.uid = credentials.uid;
            caller.gid = credentials.gid;
        }
        (void)addConnection(std::move(client), listener->object, caller, ConnectionRole::Client, 0);
    }
    epoll_event rearm{};
    rearm.events = EPOLLIN | EPOLLONESHOT;
    rearm.data.ptr = static_cast<Watched*>(listener);
    (void)::epoll_ctl(epollFd, EPOLL_CTL_MOD, listener->fd.get(), &rearm);
}

void HostState::closeConnection(HostConnection* connection) {
    // No EPOLL_CTL_DEL: the fd is the connection's only reference to its socket, so
    // closing it (in the destructor below) takes it out of the epoll set.
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mConnections.erase(connection);
        if (connection->role() == ConnectionRole::Registration) {
            auto it = mRegistrations.find(connection->registrationId());
            if (it != mRegistrations.end() && mPhase == Phase::Running) {
                // The manager went away: register again, starting at once.
                const int64_t now = wire::monotonicMs();
                it->second.connected = false;
                it->second.lostAtMs = now;
                it->second.nextAttemptMs = now;
                it->second.delayMs = kFirstRetryDelayMs;
                const uint64_t one = 1;
                (void)!::write(mWakeEvent.get(), &one, sizeof(one));
            }
        }
    }
    delete connection;
}

int HostState::msUntilNextAttempt() {
    std::lock_guard<std::mutex> lock(mMutex);
    int64_t next = -1;
    for (const auto& [id, registration] : mRegistrations) {
        if (registration.connected)
            continue;
        if (next < 0 || registration.nextAttemptMs < next)
            next = registration.nextAttemptMs;
    }
    if (next < 0)
        return -1;
    const int64_t wait = next - wire::monotonicMs();
    return wait <= 0 ? 0 : static_cast<int>(std::min<int64_t>(wait, kMaxRetryDelayMs));
}

void HostState::retryRegistrations() {
    struct Due {
        uint64_t id;
        String16 name;
        sp<LocalObject> object;
    };
    std::vector<Due> due;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const int64_t now = wire::monotonicMs();
        for (const auto& [id, registration] : mRegistrations) {
            if (!registration.connected && registration.nextAttemptMs <= now) {
                due.push_back({id, registration.name, registration.object});
            }
        }
    }
    for (const auto& [id, name, registered] : due) {
        UniqueFd hostEnd;
        const status_t status = registerWithManager(name, *registered, &hostEnd);
        sp<LocalObject> object;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            auto it = mRegistrations.find(id);
            if (it == mRegistrations.end())
                continue;
            if (status == STATUS_OK) {
                it->second.connected = true;
                object = it->second.object;
            } else {
                const int64_t now = wire::monotonicMs();
                if (now - it->second.lostAtMs >= kGiveUpAfterMs) {
                    std::fprintf(stderr,
                                 "service host: gave up registering \"%s\" again after %d "
                                 "minutes\n",
                                 utf8Of(name).c_str(), static_cast<int>(kGiveUpAfterMs / 60000));
                    mRegistrations.erase(it);
                    continue;
                }
                it->second.nextAttemptMs = now + it->second.delayMs;
                it->second.delayMs = std::min(it->second.delayMs * 2, kMaxRetryDelayMs);
            }
        }
        if (object && addConnection(std::move(hostEnd), object, CallerIdentity{},
                                    ConnectionRole::Registration, id) != STATUS_OK) {
            std::lock_guard<std::mutex> lock(mMutex);
            auto it = mRegistrations.find(id);
            if (it != mRegistrations.end()) {
                it->second.connected = false;
                it->second.nextAttemptMs = wire::monotonicMs() + it->second.delayMs;
            }
        }
    }
}

void HostState::supervisorThread() {
    for (;;) {
        pollfd events[2] = {{mStopEvent.get(), POLLIN, 0}, {mWakeEvent.get(), POLLIN, 0}};
        const int ready = ::poll(events, 2, msUntilNextAttempt());
        if (ready < 0 && errno != EINTR)
            break;
        if (events[0].revents & POLLIN)
            break;
        if (events[1].revents & POLLIN)
            drainEvent(mWakeEvent.get());
        retryRegistrations();
    }
    teardown();
}

void HostState::teardown() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mPhase = Phase::Stopping;
    }
    const uint64_t one = 1;
    (void)!::write(mQuitEvent.get(), &one, sizeof(one));
    for (auto& thread : mLoopThreads)
        thread.join();
    mLoopThreads.clear();

    // No loop thread runs now: what is left is ours alone. Freed outside the lock, since
    // releasing an object may run code that calls back into the host.
    std::unordered_set<HostConnection*> connections;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::map<uint64_t, Registration> registrations;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        connections.swap(mConnections);
        listeners.swap(mListeners);
        registrations.swap(mRegistrations);
    }
    for (HostConnection* connection : connections) {
        connection->flushQuietly();
        delete connection;
    }
    for (const auto& listener : listeners)
        ::unlink(listener->path.c_str());
    listeners.clear();
    registrations.clear();

    std::lock_guard<std::mutex> lock(mMutex);
    mEpoll.reset();
    mQuitEvent.reset();
    drainEvent(mWakeEvent.get());
    mPhase = Phase::Stopped;
    ++mGeneration;
    mStoppedCondition.notify_all();
}

status_t HostState::addService(const String16& name, const sp<LocalObject>& object) {
    if (!object)
        return STATUS_BAD_VALUE;
    status_t status = start();
    if (status != STATUS_OK)
        return status;
    UniqueFd hostEnd;
    status = registerWithManager(name, *object, &hostEnd);
    if (status != STATUS_OK)
        return status;
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        id = mNextRegistrationId++;
        Registration registration;
        registration.name = name;
        registration.object = object;
        registration.connected = true;
        mRegistrations.emplace(id, std::move(registration));
    }
    status = addConnection(std::move(hostEnd), object, CallerIdentity{},
                           ConnectionRole::Registration, id);
    if (status != STATUS_OK) {
        std::lock_guard<std::mutex> lock(mMutex);
        mRegistrations.erase(id);
    }
    return status;
}

status_t HostState::listen(const char* path, const sp<LocalObject>& object) {
    if (path == nullptr || !object)
        return STATUS_BAD_VALUE;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof(address.sun_path))
        return STATUS_BAD_VALUE;
    std::memcpy(address.sun_path, path, length + 1);
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);

    auto listener = std::make_unique<Listener>();
    listener->fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener->fd)
        return STATUS_NO_MEMORY;
    if (::bind(listener->fd.get(), raw, sizeof(address)) != 0) {
        if (errno != EADDRINUSE)
            return errno == EACCES ? STATUS_PERMISSION_DENIED : STATUS_BAD_VALUE;
        // A socket file nobody listens on any more is left over: replace it.
        UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!probe)
            return STATUS_NO_MEMORY;
        if (::connect(probe.get(), raw, sizeof(address)) == 0 || errno != ECONNREFUSED) {
            return STATUS_ALREADY_EXISTS;
        }
        ::unlink(path);
        if (::bind(listener->fd.get(), raw, sizeof(address)) != 0)
            return STATUS_ALREADY_EXISTS;
    }
    if (::listen(listener->fd.get(), kListenBacklog) != 0) {
        ::unlink(path);
        return STATUS_NO_MEMORY;
    }
    listener->path = path;
    listener->object = object;

    std::lock_guard<std::mutex> lock(mMutex);
    if (mPhase == Phase::Stopping || !ensureEpollLocked()) {
        ::unlink(path);
        return STATUS_DEAD_OBJECT;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.ptr = static_cast<Watched*>(listener.get());
    if (::epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, listener->fd.get(), &event) != 0) {
        ::unlink(path);
        return STATUS_NO_MEMORY;
    }
    mListeners.push_back(std::move(listener));
    return STATUS_OK;
}

// ---------------------------------------------------------------------------------

struct ServiceHost::State : HostState {};

namespace {
HostState* gHostState = nullptr;
}  // namespace

ServiceHost::ServiceHost() : mState(new State) {
    gHostState = mState;
}

ServiceHost& ServiceHost::instance() {
    // Never destroyed: loop threads may still run while the process exits.
    static ServiceHost* host = new ServiceHost;
    return *host;
}

void ServiceHost::configure(const HostOptions& options) {
    mState->configure(options);
}

status_t ServiceHost::addService(const String16& name, const sp<LocalObject>& object) {
    return mState->addService(name, object);
}

status_t ServiceHost::listen(const char* path, const sp<LocalObject>& object) {
    return mState->listen(path, object);
}

status_t ServiceHost::start() {
    return mState->start();
}

status_t ServiceHost::run() {
    return mState->run();
}

void ServiceHost::stop() {
    (void)this;
    signalStop();
}

status_t ServiceHost::serveNewConnection(const sp<LocalObject>& object,
                                         const CallerIdentity& caller, UniqueFd* peer) {
    return mState->serveNewConnection(object, caller, peer, ConnectionRole::Client);
}

status_t openRegistrationConnection(const sp<LocalObject>& object, UniqueFd* managerEnd) {
    ServiceHost::instance();
    return gHostState->serveNewConnection(object, CallerIdentity{}, managerEnd,
                                          ConnectionRole::Registration);
}

}  // namespace platform
