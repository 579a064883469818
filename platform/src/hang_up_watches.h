// The hang-up watches of a host loop: what to run when a watched fd hangs up.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace platform {

// Each watch is in the loop's epoll set under its id with kTag set, never a pointer:
// an id is not reused, so an event for a watch removed meanwhile finds nothing
// rather than another watch. Not thread-safe: used under the loop's lock, on the
// loop's epoll set.
class HangUpWatches {
  public:
    static constexpr uint64_t kTag = uint64_t{1} << 63;

    // Watches `fd` for `events` in `epollFd`; `owned` (a process watch's pidfd, or
    // none) is kept as long as the watch. STATUS_OK with *id, STATUS_NO_MEMORY, or
    // STATUS_BAD_VALUE for an fd epoll refuses.
    [[nodiscard]] status_t add(int epollFd, int fd, uint32_t events, std::function<void()> notify,
                               UniqueFd owned, uint64_t* id);
    // Ends watch `id` (out of `epollFd` when it is still open, >= 0) and gives its
    // function back; an empty one when there was no such watch.
    std::function<void()> take(int epollFd, uint64_t id);
    // Drops every watch (the loop's teardown, once its epoll set is out of use).
    void clear() { mWatches.clear(); }

  private:
    struct HangUp {
        int fd;
        std::function<void()> notify;
        UniqueFd owned;
    };
    std::unordered_map<uint64_t, HangUp> mWatches;
    uint64_t mNext = 1;
};

}  // namespace platform
