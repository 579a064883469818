// The manager's watches on registrants' and watchers' processes.
#include "process_watches.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "manager_log.h"

namespace platform::manager {

namespace {

// When process `pid` started (in clock ticks since boot), or 0 when it is gone:
// with the pid, what names one process for as long as it runs.
uint64_t processStartTime(int32_t pid) {
    char path[32];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", pid);
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    char text[1024];
    const ssize_t n = fd ? ::read(fd.get(), text, sizeof(text) - 1) : -1;
    if (n <= 0)
        return 0;
    text[n] = '\0';
    // The command name may hold anything, ')' too: the fields follow the last one.
    const char* field = std::strrchr(text, ')');
    // After it: state, then fields 4 to 21, then the start time (field 22).
    for (int i = 0; field != nullptr && i < 20; ++i)
        field = std::strchr(field + 1, ' ');
    return field == nullptr ? 0 : std::strtoull(field + 1, nullptr, 10);
}

}  // namespace

bool ProcessWatches::watch(int32_t pid) {
    auto it = mWatches.find(pid);
    if (it != mWatches.end()) {
        ++it->second.holders;
        return true;
    }
    Watch watch;
    watch.holders = 1;
    if (!mPolling) {
        watch.pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        if (!watch.pidfd && errno == ENOSYS) {
            logLine("servicemanager: this kernel has no pidfd_open; watching processes by polling");
            mPolling = true;
        } else if (!watch.pidfd) {
            return false;  // gone already
        }
    }
    if (mPolling) {
        // Without a pidfd the process is known by its start time, so a pid used
        // again by another process is not taken for it.
        watch.startTime = processStartTime(pid);
        if (watch.startTime == 0)
            return false;  // gone already
    } else {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kEpollBase + static_cast<uint32_t>(pid);
        if (epoll_ctl(mEpoll, EPOLL_CTL_ADD, watch.pidfd.get(), &event) != 0)
            return false;
    }
    mWatches.emplace(pid, std::move(watch));
    return true;
}

void ProcessWatches::unwatch(int32_t pid) {
    auto it = mWatches.find(pid);
    if (it == mWatches.end() || --it->second.holders > 0)
        return;
    forget(pid);
}

void ProcessWatches::forget(int32_t pid) {
    auto it = mWatches.find(pid);
    if (it == mWatches.end())
        return;
    // Out of the epoll set before the pidfd closes.
    if (it->second.pidfd)
        epoll_ctl(mEpoll, EPOLL_CTL_DEL, it->second.pidfd.get(), nullptr);
    mWatches.erase(it);
}

bool ProcessWatches::ended(int32_t pid) const {
    auto it = mWatches.find(pid);
    if (it == mWatches.end())
        return true;
    if (!it->second.pidfd)
        return processStartTime(pid) != it->second.startTime;
    pollfd exited = {it->second.pidfd.get(), POLLIN, 0};
    return poll(&exited, 1, 0) > 0;
}

std::vector<int32_t> ProcessWatches::endedByPolling() const {
    std::vector<int32_t> ended;
    for (const auto& [pid, watch] : mWatches) {
        if (!watch.pidfd && processStartTime(pid) != watch.startTime)
            ended.push_back(pid);
    }
    return ended;
}

}  // namespace platform::manager
