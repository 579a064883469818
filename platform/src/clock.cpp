// The one clock of the runtime's deadlines and timers.
#include "clock.h"

#include <time.h>

namespace platform {

int64_t monotonicMs() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace platform
