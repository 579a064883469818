// A loop thread's hold on a connection: it serves the call that woke it and stays
// with the connection while its caller keeps calling.
//
// A caller making calls one after another has its next call in flight a few
// microseconds after its reply. The thread that answered waits for that call on
// the connection's own socket instead of re-arming the one-shot event and going
// back to the shared epoll set: the caller's write then wakes this very thread
// (on the caller's CPU, as a plain socket ping-pong does), and a call costs the
// host one read and one write. The connection stays out of the set meanwhile, so
// it is still served by one thread at a time and its calls in order.
//
// Once the caller has made a second call in the stay, the connection's socket also
// leaves the epoll set (EPOLL_CTL_DEL) until the stay ends (EPOLL_CTL_ADD instead of
// the re-arm). Disarmed or not, a socket in a set has the set's callback run on
// every wake-up of its wait queue, two per call. On the virtual machines it was
// measured on, that slows a call (about 1 us on one CPU, more across two) and makes
// the scheduler less likely to keep the two sides on one CPU. The caller that makes
// a single call costs nothing more; one that keeps calling, one system call a stay.
//
// HostConnection::kAwaitCallMs of quiet ends the stay. While another loop thread
// is idle in the set, nothing there waits for this one: it sleeps in the read
// itself and stays as long as the calls come. When no thread is idle, the pool
// grows by one (up to HostOptions::maxWorkerThreads), so that callers that keep
// calling each keep a thread. With the pool at its bound and every thread busy,
// the stay is bounded, so no caller holds a thread from the others for long:
// kMaxCallsPerHold calls or kMaxHoldMs end it, whichever comes first, and it
// waits in poll() on the socket and on the set together, leaving the connection
// as soon as anything in the set is ready; the connection then queues in the set
// behind the connections (and the posted work, hang-ups and new callers) already
// waiting there, so a host with more callers than threads serves them in turn.
#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>

#include "host_loop.h"

namespace platform {
namespace {

// Most calls, and longest time, one thread serves a connection before it gives
// the others a turn.
constexpr int kMaxCallsPerHold = 64;
constexpr int64_t kMaxHoldMs = 4;

}  // namespace

void HostLoop::serveConnection(HostConnection* connection, uint32_t events, int epollFd) {
    std::unique_lock<std::mutex> turn(connection->turnLock());
    bool keep = serveTurn(*connection, events, *this);
    // With every thread busy, staying would make the callers waiting in the set
    // take turns; a thread added to the pool takes them instead.
    if (keep && connection->atRest() && mIdleThreads.load(std::memory_order_relaxed) == 0)
        growPool();
    const int64_t holdEnds = monotonicMs() + kMaxHoldMs;
    bool outOfSet = false;
    // Counted up to the bound only: a stay while others idle has no end of its own.
    for (int calls = 1; keep && connection->atRest() && !mQuitting.load(std::memory_order_relaxed);
         calls = std::min(calls + 1, kMaxCallsPerHold)) {
        // While another loop thread is idle, whatever comes into the set has a thread
        // to take it, so the stay goes on as long as the calls keep coming: handing a
        // busy connection to another thread costs it the wake-up of a cold thread.
        if (mIdleThreads.load(std::memory_order_relaxed) == 0 &&
            (calls >= kMaxCallsPerHold || monotonicMs() >= holdEnds))
            break;
        const HostConnection::Turn next = awaitCall(*connection, epollFd);
        if (next == HostConnection::Turn::Idle)
            break;
        keep = next == HostConnection::Turn::Served && connection->chargeHeld();
        // Out of the set for the rest of the stay: see the top of this file.
        if (keep && !outOfSet)
            outOfSet = ::epoll_ctl(epollFd, EPOLL_CTL_DEL, connection->fd(), nullptr) == 0;
    }
    if (keep) {
        epoll_event rearm{};
        rearm.events = connection->wantedEvents();
        rearm.data.ptr = static_cast<Watched*>(connection);
        // Re-armed (or put back in the set) under the lock: the thread that takes the
        // next event waits for this turn to end before it may free the connection.
        // Should putting it back fail (no memory, or the uid's epoll watches used
        // up), the connection closes, as when a re-arm fails.
        if (::epoll_ctl(epollFd, outOfSet ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, connection->fd(),
                        &rearm) == 0)
            return;
    }
    turn.unlock();
    closeConnection(connection);
}

HostConnection::Turn HostLoop::awaitCall(HostConnection& connection, int epollFd) {
    if (mIdleThreads.load(std::memory_order_relaxed) > 0)
        return connection.awaitCall(*this);
    pollfd ready[2] = {{connection.fd(), POLLIN, 0}, {epollFd, POLLIN, 0}};
    if (::poll(ready, 2, HostConnection::kAwaitCallMs) <= 0 || ready[1].revents != 0 ||
        ready[0].revents == 0)
        return HostConnection::Turn::Idle;
    // poll's bits are epoll's for these.
    return connection.service(static_cast<uint32_t>(ready[0].revents), *this)
               ? HostConnection::Turn::Served
               : HostConnection::Turn::Close;
}

}  // namespace platform
