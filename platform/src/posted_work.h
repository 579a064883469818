// Work posted to run once on a host loop thread.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

// A queue of work and the eventfd that says it is not empty, in the loop's epoll set
// (one-shot, so one loop thread takes the queue at a time). Not thread-safe: used
// under the loop's lock.
class PostedWork {
  public:
    // Makes the eventfd and adds it to `epollFd` under `tag`. False when either fails.
    [[nodiscard]] bool open(int epollFd, void* tag);
    // Closes the eventfd (the epoll set is going).
    void close() { mEvent.reset(); }
    // Queues `work` and wakes a loop thread for it.
    void push(std::function<void()> work);
    // What is queued, taken by the loop thread that got the event, which is armed
    // again in `epollFd` under `tag`.
    std::vector<std::function<void()>> take(int epollFd, void* tag);
    // What is queued, for the loop's teardown (run nowhere, freed by the caller).
    std::vector<std::function<void()>> drop() { return std::exchange(mQueue, {}); }

  private:
    UniqueFd mEvent;
    std::vector<std::function<void()>> mQueue;
};

}  // namespace platform
