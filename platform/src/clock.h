// The one clock of the runtime's deadlines and timers.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds on the monotonic clock.
int64_t monotonicMs();
// The deadline `ms` from now on monotonicMs()'s clock (a negative bound is now).
inline int64_t deadlineAfter(int64_t ms) {
    return monotonicMs() + (ms > 0 ? ms : 0);
}

}  // namespace platform
