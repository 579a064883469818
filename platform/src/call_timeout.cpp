// The process-wide bound on waiting for a reply.
#include <atomic>
#include <cstdint>

#include "platform/ipc.h"

namespace platform {
namespace {

// Ten seconds: long enough for any call a healthy service answers, short enough that a
// hung service does not hang its callers for good.
constexpr int32_t kDefaultCallTimeoutMs = 10000;

std::atomic<int32_t> gCallTimeoutMs{kDefaultCallTimeoutMs};

}  // namespace

void setCallTimeoutMs(int32_t milliseconds) {
    gCallTimeoutMs.store(milliseconds < 0 ? 0 : milliseconds, std::memory_order_relaxed);
}

int32_t callTimeoutMs() {
    return gCallTimeoutMs.load(std::memory_order_relaxed);
}

}  // namespace platform
