// The manager's watches on registrants' and watchers' processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/unique_fd.h"

namespace platform::manager {

// Each process is watched once while it holds anything (registrations, watchers),
// so what it holds goes when it exits, whatever became of its sockets: through a
// pidfd in the manager's epoll set, or, where the kernel has no pidfd_open (before
// 5.3) or polling was asked for, by its start time, looked at on every sweep.
class ProcessWatches {
  public:
    // Epoll ids of the pidfds: this base plus the pid.
    static constexpr uint64_t kEpollBase = uint64_t{1} << 48;

    explicit ProcessWatches(bool byPolling) : mPolling(byPolling) {}
    // The epoll set the pidfds go in (not owned).
    void attach(int epollFd) { mEpoll = epollFd; }

    // One more holder of `pid`'s watch, which starts if it is the first. False when
    // the process is gone already or cannot be watched.
    [[nodiscard]] bool watch(int32_t pid);
    // One holder fewer; the watch ends with the last.
    void unwatch(int32_t pid);
    // The watch of `pid` ends, whatever its count: the process did.
    void forget(int32_t pid);
    // Whether `pid` has ended, or is not watched.
    bool ended(int32_t pid) const;
    // The processes watched by polling that have ended since they were watched.
    std::vector<int32_t> endedByPolling() const;
    bool polling() const { return mPolling; }

  private:
    struct Watch {
        UniqueFd pidfd;          // invalid when the process is watched by polling
        uint64_t startTime = 0;  // the process's start, for watching by polling
        size_t holders = 0;
    };
    std::unordered_map<int32_t, Watch> mWatches;
    bool mPolling;
    int mEpoll = -1;
};

}  // namespace platform::manager
