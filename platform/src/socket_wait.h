// Waiting on one socket against a deadline, for the blocking-style calls of the
// transport (a client's call, a send to a full socket).
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace platform::wire {

// Waits until `fd` is ready for `events` (poll bits). `deadlineMs` is on
// monotonicMs()'s clock, -1 for none. STATUS_OK, STATUS_TIMED_OUT, or
// STATUS_DEAD_OBJECT when the socket reports an error.
[[nodiscard]] status_t waitFor(int fd, short events, int64_t deadlineMs);

// Runs `step` until `done()`, waiting for `events` on `fd` whenever a step would
// block. Returns the first failure of a step or of the wait.
template <typename Step, typename Done>
status_t stepUntil(int fd, short events, int64_t deadlineMs, Step step, Done done) {
    while (!done()) {
        status_t status = step();
        if (status == STATUS_WOULD_BLOCK)
            status = waitFor(fd, events, deadlineMs);
        if (status != STATUS_OK)
            return status;
    }
    return STATUS_OK;
}

}  // namespace platform::wire
