// The process's host loop: threads, epoll sets, listening sockets, lifecycle.
#include "host_loop.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "unix_socket.h"

namespace platform {
namespace {

// Listen backlog: clients waiting for a loop thread to accept them.
constexpr int kListenBacklog = 128;
// Most connections accepted in one turn, so accepting does not starve calls.
constexpr int kMaxAcceptsPerTurn = 64;
// Pause of a loop thread when accepting fails for want of fds or memory, so a full
// fd table does not turn into a busy loop on the ready listening socket.
constexpr int kAcceptPauseMs = 10;

// The stop event, for stop() from a signal handler (which can reach nothing else);
// never closed once made.
std::atomic<int> gStopEventFd{-1};

void signalEvent(int fd) {
    const uint64_t one = 1;
    const ssize_t written = ::write(fd, &one, sizeof(one));  // async-signal-safe
    (void)written;
}

void onStopSignal(int) {
    const int savedErrno = errno;
    HostLoop::stop();
    errno = savedErrno;
}

void drainEvent(int fd) {
    uint64_t count;
    while (::read(fd, &count, sizeof(count)) > 0) {
    }
}

// SIGINT and SIGTERM stop the loop while run() runs; the previous handlers come back after.
class StopSignals {
  public:
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &mOldInt);
        ::sigaction(SIGTERM, &action, &mOldTerm);
    }
    ~StopSignals() {
        ::sigaction(SIGINT, &mOldInt, nullptr);
        ::sigaction(SIGTERM, &mOldTerm, nullptr);
    }

  private:
    struct sigaction mOldInt {};
    struct sigaction mOldTerm {};
};

}  // namespace

struct HostLoop::Listener : Watched {
    Listener() : Watched(WatchKind::Listener) {}
    UniqueFd fd;
    std::string path;
    sp<LocalObject> object;
};

HostLoop::HostLoop() {
    mStopEvent.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    mWakeEvent.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    gStopEventFd.store(mStopEvent.get(), std::memory_order_relaxed);
}

HostLoop::~HostLoop() = default;

bool HostLoop::configure(const HostOptions& options) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPhase != Phase::Stopped)
        return false;
    mOptions = options;
    return true;
}

void HostLoop::stop() {
    const int fd = gStopEventFd.load(std::memory_order_relaxed);
    if (fd >= 0)
        signalEvent(fd);
}

bool HostLoop::ensureEpollLocked() {
    if (mEpoll)
        return true;
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd registrations(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd quit(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll || !registrations || !quit)
        return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &mQuitTag;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, quit.get(), &event) != 0 ||
        !mPosted.open(epoll.get(), &mPostTag))
        return false;
    mEpoll = std::move(epoll);
    mRegistrationEpoll = std::move(registrations);
    mQuitEvent = std::move(quit);
    return true;
}

status_t HostLoop::start() {
    return start(true, nullptr);
}

status_t HostLoop::start(bool discardStaleStop, uint64_t* generation) {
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
    const int threads = mOptions.workerThreads;
    mMaxThreads = mOptions.maxWorkerThreads != 0 ? mOptions.maxWorkerThreads
                                                 : std::min(2 * threads, kHostMaxWorkerThreads);
    mQuitting.store(false, std::memory_order_relaxed);
    bool started = true;
    try {
        for (int i = 0; i < threads; ++i)
            mLoopThreads.emplace_back(&HostLoop::loopThread, this, mEpoll.get(), false);
        mSupervisor = std::thread(&HostLoop::supervisorThread, this);
    } catch (...) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        signalEvent(mQuitEvent.get());
        for (auto& thread : mLoopThreads)
            thread.join();
        mLoopThreads.clear();
        drainEvent(mQuitEvent.get());
        return STATUS_NO_MEMORY;
    }
    mThreadCount.store(static_cast<int>(mLoopThreads.size()), std::memory_order_relaxed);
    mPhase = Phase::Running;
    return STATUS_OK;
}

status_t HostLoop::run() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mPhase == Phase::Stopped && mStopEvent)
            drainEvent(mStopEvent.get());  // a stop() while nothing ran does not count
    }
    // The handlers go in before the loop starts, so a signal that comes once the
    // loop answers calls always stops it cleanly.
    StopSignals signals;
    uint64_t generation = 0;
    const status_t status = start(false, &generation);
    if (status != STATUS_OK)
        return status;
    std::unique_lock<std::mutex> lock(mMutex);
    mStoppedCondition.wait(lock, [&] { return mGeneration != generation; });
    if (mPhase == Phase::Stopped && mSupervisor.joinable())
        mSupervisor.join();
    return STATUS_OK;
}

status_t HostLoop::serveNewConnection(const sp<LocalObject>& object, const CallerIdentity& caller,
                                      UniqueFd* peer) {
    if (!object || peer == nullptr)
        return STATUS_BAD_VALUE;
    status_t status = start();
    UniqueFd mine;
    UniqueFd theirs;
    if (status == STATUS_OK)
        status = makeSocketPair(&mine, &theirs);
    if (status == STATUS_OK)
        status = addConnection(std::move(mine), object, credentialsOf(caller),
                               ConnectionRole::Client, 0);
    if (status == STATUS_OK)
        *peer = std::move(theirs);
    return status;
}

status_t HostLoop::adoptConnection(UniqueFd fd, const sp<LocalObject>& object,
                                   const Credentials& peer) {
    return addConnection(std::move(fd), object, peer, ConnectionRole::Client, 0);
}

status_t HostLoop::serveRegistration(UniqueFd hostEnd, const sp<LocalObject>& object, uint64_t id) {
    const status_t status = start();
    if (status != STATUS_OK)
        return status;
    return addConnection(std::move(hostEnd), object, Credentials{}, ConnectionRole::Registration,
                         id);
}

void HostLoop::scheduleChanged() {
    signalEvent(mWakeEvent.get());
}

status_t HostLoop::addConnection(UniqueFd fd, const sp<LocalObject>& object,
                                 const Credentials& caller, ConnectionRole role,
                                 uint64_t registrationId) {
    if (!fd || !object)
        return STATUS_BAD_VALUE;
    // Every call then names its sender, whoever holds the other end by now.
    if (status_t status = reportSenders(fd.get()); status != STATUS_OK)
        return status;
    auto connection =
        std::make_unique<HostConnection>(std::move(fd), object, caller, role, registrationId);
    {
        // Publishes the new connection's state to whichever loop thread takes it first.
        std::lock_guard<std::mutex> publish(connection->turnLock());
    }
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPhase == Phase::Stopping)
        return STATUS_DEAD_OBJECT;
    if (!ensureEpollLocked())
        return STATUS_NO_MEMORY;
    // Registrations are the supervisor's, level-triggered; the rest the loop
    // threads', one-shot.
    if (role == ConnectionRole::Registration)
        return mConnections.add(std::move(connection), mRegistrationEpoll.get(),
                                EPOLLIN | EPOLLRDHUP);
    const uint32_t events = connection->wantedEvents();
    return mConnections.add(std::move(connection), mEpoll.get(), events);
}

void HostLoop::growPool() {
    if (mThreadCount.load(std::memory_order_relaxed) >= mMaxThreads)
        return;
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPhase != Phase::Running || mIdleThreads.load(std::memory_order_relaxed) > 0 ||
        mThreadCount.load(std::memory_order_relaxed) >= mMaxThreads)
        return;
    // Idle from now: one need adds one thread, and the hold that asked for it may
    // sleep in its read at once. (The new thread inherits this one's blocked signals.)
    mIdleThreads.fetch_add(1, std::memory_order_relaxed);
    try {
        mLoopThreads.emplace_back(&HostLoop::loopThread, this, mEpoll.get(), true);
        mThreadCount.fetch_add(1, std::memory_order_relaxed);
    } catch (...) {
        mIdleThreads.fetch_sub(1, std::memory_order_relaxed);
    }
}

void HostLoop::loopThread(int epollFd, bool countedIdle) {
    // Named, so that ps and top tell the loop's threads from the application's.
    (void)pthread_setname_np(pthread_self(), "orvex-loop");
    for (;;) {
        epoll_event event{};
        if (!countedIdle)
            mIdleThreads.fetch_add(1, std::memory_order_relaxed);
        countedIdle = false;
        const int ready = ::epoll_wait(epollFd, &event, 1, -1);
        mIdleThreads.fetch_sub(1, std::memory_order_relaxed);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (ready == 0)
            continue;
        if (event.data.u64 & HangUpWatches::kTag) {
            hungUp(event.data.u64 & ~HangUpWatches::kTag);
            continue;
        }
        auto* watched = static_cast<Watched*>(event.data.ptr);
        switch (watched->kind) {
            case WatchKind::Quit:
                return;
            case WatchKind::Posted:
                runPosted(epollFd);
                break;
            case WatchKind::Listener:
                acceptAll(static_cast<Listener*>(watched), epollFd);
                break;
            case WatchKind::Connection:
                serveConnection(static_cast<HostConnection*>(watched), event.events, epollFd);
                break;
        }
    }
}

bool HostLoop::serveTurn(HostConnection& connection, uint32_t events, ConnectionOwner& owner) {
    return connection.service(events, owner) && connection.chargeHeld();
}

void HostLoop::serveRegistrations() {
    constexpr int kEventsPerWait = 16;
    epoll_event events[kEventsPerWait];
    const int ready = ::epoll_wait(mRegistrationEpoll.get(), events, kEventsPerWait, 0);
    for (int i = 0; i < ready; ++i) {
        auto* connection = static_cast<HostConnection*>(static_cast<Watched*>(events[i].data.ptr));
        std::unique_lock<std::mutex> turn(connection->turnLock());
        if (serveTurn(*connection, events[i].events, *this)) {
            epoll_event interest{};
            interest.events =
                (connection->wantedEvents() & ~static_cast<uint32_t>(EPOLLONESHOT)) | EPOLLRDHUP;
            interest.data.ptr = events[i].data.ptr;
            if (::epoll_ctl(mRegistrationEpoll.get(), EPOLL_CTL_MOD, connection->fd(), &interest) ==
                0)
                continue;
        }
        turn.unlock();
        closeConnection(connection);
    }
}

void HostLoop::acceptAll(Listener* listener, int epollFd) {
    for (int i = 0; i < kMaxAcceptsPerTurn; ++i) {
        UniqueFd client;
        Credentials caller;
        const status_t status = acceptUnix(listener->fd.get(), &client, &caller);
        if (status == STATUS_LIMIT_REACHED || status == STATUS_NO_MEMORY)
            ::poll(nullptr, 0, kAcceptPauseMs);
        if (status != STATUS_OK)
            break;
        (void)addConnection(std::move(client), listener->object, caller, ConnectionRole::Client, 0);
    }
    epoll_event rearm{};
    rearm.events = EPOLLIN | EPOLLONESHOT;
    rearm.data.ptr = static_cast<Watched*>(listener);
    (void)::epoll_ctl(epollFd, EPOLL_CTL_MOD, listener->fd.get(), &rearm);
}

void HostLoop::closeConnection(HostConnection* connection) {
    std::unique_ptr<HostConnection> closing;
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const bool registration = connection->role() == ConnectionRole::Registration;
        closing =
            mConnections.remove(connection, registration ? mRegistrationEpoll.get() : mEpoll.get());
        running = mPhase == Phase::Running;
    }
    // Freed here, outside the lock: releasing its object may call back into the host.
    if (closing && running && closing->role() == ConnectionRole::Registration)
        mRegistrar.connectionClosed(closing->registrationId());
}

void HostLoop::sweep() {
    const int64_t now = monotonicMs();
    std::lock_guard<std::mutex> lock(mMutex);
    mConnections.sweep(now, mOptions.peerTimeoutMs);
}

void HostLoop::supervisorThread() {
    (void)pthread_setname_np(pthread_self(), "orvex-loop-sup");
    int64_t nextSweep = monotonicMs() + mOptions.sweepIntervalMs;
    for (;;) {
        pollfd events[3] = {{mStopEvent.get(), POLLIN, 0},
                            {mWakeEvent.get(), POLLIN, 0},
                            {mRegistrationEpoll.get(), POLLIN, 0}};
        // Always a bounded wait: the sweep must come round even when connections
        // arrive after this wait began (nothing wakes the supervisor for them).
        const int64_t untilSweep = std::max<int64_t>(0, nextSweep - monotonicMs());
        int timeout = mRegistrar.msUntilNextAttempt();
        if (timeout < 0 || timeout > untilSweep)
            timeout = static_cast<int>(untilSweep);
        const int ready = ::poll(events, 3, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (events[0].revents & POLLIN)
            break;
        if (events[1].revents & POLLIN)
            drainEvent(mWakeEvent.get());
        if (events[2].revents & POLLIN)
            serveRegistrations();
        mRegistrar.retryDue();
        if (monotonicMs() >= nextSweep) {
            sweep();
            nextSweep = monotonicMs() + mOptions.sweepIntervalMs;
        }
    }
    teardown();
}

void HostLoop::teardown() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mPhase = Phase::Stopping;
    }
    mQuitting.store(true, std::memory_order_relaxed);
    signalEvent(mQuitEvent.get());
    // No thread is added once the loop is stopping.
    for (auto& thread : mLoopThreads)
        thread.join();
    mLoopThreads.clear();
    mThreadCount.store(0, std::memory_order_relaxed);

    // No loop thread runs now: what is left is ours alone. Freed outside the lock, since
    // releasing an object may run code that calls back into the host.
    std::map<HostConnection*, std::unique_ptr<HostConnection>> connections;
    std::vector<std::unique_ptr<Listener>> listeners;
    HangUpWatches hangUps;
    std::vector<std::function<void()>> posted;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mConnections.takeAll(&connections);
        listeners.swap(mListeners);
        std::swap(hangUps, mHangUps);
        posted = mPosted.drop();
    }
    hangUps.clear();
    posted.clear();
    for (auto& [key, connection] : connections)
        connection->flushQuietly();
    connections.clear();
    for (const auto& listener : listeners)
        ::unlink(listener->path.c_str());
    listeners.clear();
    mRegistrar.clear();

    std::lock_guard<std::mutex> lock(mMutex);
    mEpoll.reset();
    mRegistrationEpoll.reset();
    mQuitEvent.reset();
    mPosted.close();
    drainEvent(mWakeEvent.get());
    mPhase = Phase::Stopped;
    ++mGeneration;
    mStoppedCondition.notify_all();
}

status_t HostLoop::listen(const std::string& path, const sp<LocalObject>& object) {
    if (!object)
        return STATUS_BAD_VALUE;
    auto listener = std::make_unique<Listener>();
    status_t status = listenUnix(path, kListenBacklog, -1, &listener->fd);
    if (status != STATUS_OK)
        return status;
    listener->path = path;
    listener->object = object;

    std::lock_guard<std::mutex> lock(mMutex);
    if (mPhase == Phase::Stopping || !ensureEpollLocked()) {
        ::unlink(path.c_str());
        return STATUS_DEAD_OBJECT;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.ptr = static_cast<Watched*>(listener.get());
    if (::epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, listener->fd.get(), &event) != 0) {
        ::unlink(path.c_str());
        return STATUS_NO_MEMORY;
    }
    mListeners.push_back(std::move(listener));
    return STATUS_OK;
}

}  // namespace platform
