// Waiting on one socket against a deadline, and the clock deadlines are read on.
#include "socket_wait.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

#include "clock.h"

namespace platform::wire {

namespace {

// Milliseconds left until `deadlineMs` for poll(): -1 for no deadline, 0 when past.
int pollTimeout(int64_t deadlineMs) {
    if (deadlineMs < 0)
        return -1;
    int64_t left = deadlineMs - monotonicMs();
    if (left <= 0)
        return 0;
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

}  // namespace

status_t waitFor(int fd, short events, int64_t deadlineMs) {
    for (;;) {
        struct pollfd entry = {fd, events, 0};
        int ready = ::poll(&entry, 1, pollTimeout(deadlineMs));
        if (ready > 0) {
            // Hang-up with bytes still queued is left to the read to find out, so a
            // reply sent just before the peer closed is still read.
            if ((entry.revents & (POLLERR | POLLNVAL)) && !(entry.revents & events)) {
                return STATUS_DEAD_OBJECT;
            }
            return STATUS_OK;
        }
        if (ready == 0)
            return STATUS_TIMED_OUT;
        if (errno != EINTR)
            return STATUS_DEAD_OBJECT;
    }
}

}  // namespace platform::wire
