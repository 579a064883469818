// Heap buffers for parcels, with a small per-thread cache of large ones.
//
// A large call allocates its receive buffer and its reply buffer anew on every call,
// and the allocator gives memory of that size back to the kernel when it is freed
// (unmapped, or trimmed off the top of a thread's arena), so the next call faults
// every page in again: for a 1 MiB call that costs far more than the copies. Each
// thread therefore keeps its two largest recently freed buffers of at least
// kCachedMinBytes and hands them out again. The cache is bounded (two buffers of at
// most kParcelMaxBytes per thread) and freed when the thread ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::parcel_buffer {

// Buffers below this come and go through the allocator alone.
constexpr size_t kCachedMinBytes = 32u << 10;

// A buffer of at least `minBytes` (*capacity says how many), or null when memory ran
// out. Never throws.
uint8_t* acquire(size_t minBytes, size_t* capacity);
// Gives back a buffer from acquire() (null is ignored).
void release(uint8_t* buffer, size_t capacity);

}  // namespace platform::parcel_buffer
