// The loop's small services to the rest of the runtime: telling when a connection
// this process holds hangs up (death notices; the table is HangUpWatches), running
// posted work on a loop thread (PostedWork), and hanging up the connections that serve an object.
//
// A hang-up watch asks the epoll set for nothing but the hang-up (EPOLLRDHUP; a
// hang-up and an error are always reported), armed one-shot: the socket's traffic
// never wakes a loop thread, so calls on it cost exactly what they did.
#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host_loop.h"

namespace platform {

status_t HostLoop::lockRunning(std::unique_lock<std::mutex>* lock) {
    if (const status_t status = start(); status != STATUS_OK)
        return status;
    *lock = std::unique_lock<std::mutex>(mMutex);
    return mPhase == Phase::Running ? STATUS_OK : STATUS_DEAD_OBJECT;
}

status_t HostLoop::watchHangUp(int fd, std::function<void()> onHangUp, uint64_t* id) {
    if (fd < 0 || !onHangUp || id == nullptr)
        return STATUS_BAD_VALUE;
    return addWatch(fd, EPOLLRDHUP | EPOLLONESHOT, std::move(onHangUp), UniqueFd(), id);
}

status_t HostLoop::watchProcessExit(int32_t pid, std::function<void()> onExit, uint64_t* id) {
    if (pid <= 0 || !onExit || id == nullptr)
        return STATUS_BAD_VALUE;
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd)
        return errno == ENOSYS ? STATUS_UNKNOWN_CODE : STATUS_DEAD_OBJECT;
    const int fd = pidfd.get();
    // A pidfd is readable once its process has ended.
    return addWatch(fd, EPOLLIN | EPOLLONESHOT, std::move(onExit), std::move(pidfd), id);
}

status_t HostLoop::addWatch(int fd, uint32_t events, std::function<void()> notify, UniqueFd owned,
                            uint64_t* id) {
    std::unique_lock<std::mutex> lock;
    if (const status_t status = lockRunning(&lock); status != STATUS_OK)
        return status;
    return mHangUps.add(mEpoll.get(), fd, events, std::move(notify), std::move(owned), id);
}

bool HostLoop::unwatchHangUp(uint64_t id) {
    std::function<void()> dropped;  // released outside the lock
    std::lock_guard<std::mutex> lock(mMutex);
    dropped = mHangUps.take(mEpoll ? mEpoll.get() : -1, id);
    return static_cast<bool>(dropped);
}

void HostLoop::hungUp(uint64_t id) {
    std::function<void()> notify;
    {
        // Out of the set before its owner may close the fd (it unwatches first, and
        // waits for this lock to do so).
        std::lock_guard<std::mutex> lock(mMutex);
        notify = mHangUps.take(mEpoll.get(), id);
    }
    if (notify)
        notify();  // else unwatched meanwhile
}

status_t HostLoop::post(std::function<void()> work) {
    if (!work)
        return STATUS_BAD_VALUE;
    std::unique_lock<std::mutex> lock;
    if (const status_t status = lockRunning(&lock); status != STATUS_OK)
        return status;
    mPosted.push(std::move(work));
    return STATUS_OK;
}

void HostLoop::runPosted(int epollFd) {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        work = mPosted.take(epollFd, &mPostTag);
    }
    for (auto& run : work)
        run();
}

void HostLoop::stopServing(const LocalObject* object) {
    std::lock_guard<std::mutex> lock(mMutex);
    mConnections.hangUpServing(object);
}

status_t HangUpWatches::add(int epollFd, int fd, uint32_t events, std::function<void()> notify,
                            UniqueFd owned, uint64_t* id) {
    const uint64_t watch = mNext++;
    epoll_event event{};
    event.events = events;
    event.data.u64 = watch | kTag;
    // In the table before it is armed: a loop thread may take its event at once.
    mWatches.emplace(watch, HangUp{fd, std::move(notify), std::move(owned)});
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        mWatches.erase(watch);
        return errno == ENOMEM || errno == ENOSPC ? STATUS_NO_MEMORY : STATUS_BAD_VALUE;
    }
    *id = watch;
    return STATUS_OK;
}

std::function<void()> HangUpWatches::take(int epollFd, uint64_t id) {
    auto it = mWatches.find(id);
    if (it == mWatches.end())
        return {};
    if (epollFd >= 0)
        (void)::epoll_ctl(epollFd, EPOLL_CTL_DEL, it->second.fd, nullptr);
    std::function<void()> notify = std::move(it->second.notify);
    mWatches.erase(it);
    return notify;
}

bool PostedWork::open(int epollFd, void* tag) {
    mEvent.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!mEvent)
        return false;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.ptr = tag;
    return ::epoll_ctl(epollFd, EPOLL_CTL_ADD, mEvent.get(), &event) == 0;
}

void PostedWork::push(std::function<void()> work) {
    mQueue.push_back(std::move(work));
    const uint64_t one = 1;
    const ssize_t written = ::write(mEvent.get(), &one, sizeof(one));
    (void)written;  // an eventfd only fails to count past 2^64-2
}

std::vector<std::function<void()>> PostedWork::take(int epollFd, void* tag) {
    uint64_t count;
    while (::read(mEvent.get(), &count, sizeof(count)) > 0) {
    }
    epoll_event rearm{};
    rearm.events = EPOLLIN | EPOLLONESHOT;
    rearm.data.ptr = tag;
    (void)::epoll_ctl(epollFd, EPOLL_CTL_MOD, mEvent.get(), &rearm);
    return std::exchange(mQueue, {});
}

}  // namespace platform
