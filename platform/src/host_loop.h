// The process's host loop: its threads, its epoll sets and its lifecycle. The
// connections it serves are kept in its table (HostConnections), hang-up watches
// in HangUpWatches, work posted to a loop thread in PostedWork.
//
// A small pool of loop threads (HostOptions::workerThreads, growing up to
// maxWorkerThreads while every thread is busy and callers wait) share one epoll set.
// Every connection and listening socket is armed one-shot: the thread whose
// epoll_wait returned the event owns that connection until it re-arms it, so it can
// read a call, run it, and write its reply with no lock and no hand-off between
// threads (a call costs the same two thread wake-ups as a plain socket ping-pong).
// While its caller keeps calling, the thread stays with the connection, asleep in
// a read on its socket, for a bounded number of calls before re-arming it
// (host_turns.cpp). One slow call holds one thread; the others go on serving other
// connections, and the slow connection is not read further until its reply is written.
//
// A supervisor thread owns the lifecycle and the registrar's schedule: it waits on
// the stop event (written by stop(), also from a signal handler) and on the time at
// which a lost registration is to be tried again. It also serves the registration
// connections, in an epoll set of their own, so the manager's hand-overs are taken
// whatever the loop threads are doing: a host whose every thread is in a slow call
// still takes new connections and never looks to the manager as if it stopped.
//
// A connection closed while replies it was sent are still unread is kept, shut
// down, until the caller reads them or closes its end: the kernel holds them, and
// any fds in them, for the caller until then, and they stay charged to its uid. On stop it wakes
// the loop threads with the quit event (level-triggered, so every thread sees it), joins them, and
// only then frees the connections and listening sockets, so nothing is freed under a
// thread still using it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "death_notices.h"
#include "hang_up_watches.h"
#include "host_connection.h"
#include "host_connections.h"
#include "platform/host.h"
#include "posted_work.h"
#include "registrar.h"

namespace platform {

class HostLoop final : public ConnectionOwner, public RegistrationServer, public LoopServices {
  public:
    HostLoop();
    ~HostLoop() override;

    // Sets the options while the loop is stopped; false (nothing set) otherwise.
    // They are within their bounds (ServiceHost::configure() checks them): the
    // supervisor's wait, say, is an int of milliseconds and must come round.
    [[nodiscard]] bool configure(const HostOptions& options);
    // Starts the loop threads and the supervisor (idempotent).
    [[nodiscard]] status_t start();
    // Starts the loop if needed and runs until stop(), SIGINT or SIGTERM.
    [[nodiscard]] status_t run();
    // Asks the loop to stop; safe from any thread and from a signal handler.
    static void stop();

    Registrar& registrar() { return mRegistrar; }

    // Serves `object` on a listening socket at `path` until the loop stops.
    [[nodiscard]] status_t listen(const std::string& path, const sp<LocalObject>& object);
    // A socket pair whose one end this loop serves for `object` with `caller` as its
    // identity; the other end is *peer.
    [[nodiscard]] status_t serveNewConnection(const sp<LocalObject>& object,
                                              const CallerIdentity& caller,
                                              UniqueFd* peer) override;

    // Hang-up watches (host_hang_up.cpp). `onHangUp` runs once, on a loop thread,
    // when `fd` hangs up or fails; the caller keeps `fd` open until it unwatches it.
    [[nodiscard]] status_t watchHangUp(int fd, std::function<void()> onHangUp,
                                       uint64_t* id) override;
    // True when the watch was still waiting: its function will not run.
    bool unwatchHangUp(uint64_t id) override;
    // The same for the end of process `pid` (through a pidfd the watch owns); the
    // watch is ended with unwatchHangUp().
    [[nodiscard]] status_t watchProcessExit(int32_t pid, std::function<void()> onExit,
                                            uint64_t* id);
    // Runs `work` once on a loop thread, soon.
    [[nodiscard]] status_t post(std::function<void()> work) override;
    // Hangs up every connection serving `object`; the loop closes them as it sees it.
    void stopServing(const LocalObject* object);

    // ConnectionOwner
    status_t adoptConnection(UniqueFd fd, const sp<LocalObject>& object,
                             const Credentials& peer) override;
    void registrationReplaced(uint64_t id) override { mRegistrar.replaced(id); }
    // RegistrationServer
    status_t serveRegistration(UniqueFd hostEnd, const sp<LocalObject>& object,
                               uint64_t id) override;
    void scheduleChanged() override;

  private:
    enum class Phase { Stopped, Running, Stopping };
    struct Listener;

    // `discardStaleStop`: a stop() made while no loop ran is forgotten. *generation
    // (optional) is the count of completed stops when this loop started.
    status_t start(bool discardStaleStop, uint64_t* generation);
    status_t addConnection(UniqueFd fd, const sp<LocalObject>& object, const Credentials& caller,
                           ConnectionRole role, uint64_t registrationId);
    bool ensureEpollLocked();
    // `countedIdle`: the thread was counted idle when it was added (growPool()).
    void loopThread(int epollFd, bool countedIdle);
    // Adds a loop thread while none is idle, up to HostOptions::maxWorkerThreads.
    void growPool();
    void acceptAll(Listener* listener, int epollFd);
    void closeConnection(HostConnection* connection);
    // Starts the loop if needed and takes mMutex into *lock: STATUS_OK while the
    // loop runs, else why not.
    status_t lockRunning(std::unique_lock<std::mutex>* lock);
    void hungUp(uint64_t id);
    void runPosted(int epollFd);
    // One turn with a connection on the thread that took its event; false when it
    // is to be closed.
    static bool serveTurn(HostConnection& connection, uint32_t events, ConnectionOwner& owner);
    // The thread's hold on a connection whose event it took (host_turns.cpp): its
    // turn, the calls that follow while they come, then the re-arm or the close.
    void serveConnection(HostConnection* connection, uint32_t events, int epollFd);
    // Waits for the connection's next call, or while no other loop thread is idle
    // for anything in the set, and serves the call.
    HostConnection::Turn awaitCall(HostConnection& connection, int epollFd);
    void serveRegistrations();
    void supervisorThread();
    // Shuts down connections stuck past HostOptions::peerTimeoutMs (see
    // HostConnections::sweep()); the supervisor's, every sweepIntervalMs.
    void sweep();
    void teardown();

    std::mutex mMutex;
    std::condition_variable mStoppedCondition;
    Phase mPhase = Phase::Stopped;
    uint64_t mGeneration = 0;  // counts completed stops
    HostOptions mOptions;
    UniqueFd mStopEvent;  // stop() writes it; the supervisor waits on it
    UniqueFd mWakeEvent;  // wakes the supervisor: the registrar's schedule changed
    UniqueFd mEpoll;
    UniqueFd mRegistrationEpoll;  // the registration connections, served by the supervisor
    UniqueFd mQuitEvent;          // in the epoll set: tells the loop threads to return
    Watched mQuitTag{WatchKind::Quit};
    status_t addWatch(int fd, uint32_t events, std::function<void()> notify, UniqueFd owned,
                      uint64_t* id);
    HangUpWatches mHangUps;  // under mMutex
    Watched mPostTag{WatchKind::Posted};
    PostedWork mPosted;                     // under mMutex
    std::vector<std::thread> mLoopThreads;  // grows under mMutex while Running
    std::atomic<int> mThreadCount{0};
    int mMaxThreads = 0;                 // set by start()
    std::atomic<int> mIdleThreads{0};    // loop threads waiting in the epoll set
    std::atomic<bool> mQuitting{false};  // set before the quit event: holds end
    std::thread mSupervisor;
    HostConnections mConnections;  // under mMutex
    std::vector<std::unique_ptr<Listener>> mListeners;
    Registrar mRegistrar{*this};
};

}  // namespace platform
