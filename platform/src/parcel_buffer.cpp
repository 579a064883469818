// Per-thread cache of large parcel buffers (see parcel_buffer.h).
#include "parcel_buffer.h"

#include <new>
#include <utility>

namespace platform::parcel_buffer {
namespace {

struct Cached {
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
};

// Set once the thread's cache is destroyed: parcels freed after that (statics at exit)
// go straight to the allocator. Trivially destructible, so it stays readable.
thread_local bool tCacheGone = false;

struct ThreadCache {
    static constexpr int kSlots = 2;
    Cached slots[kSlots];

    ~ThreadCache() {
        tCacheGone = true;
        for (Cached& slot : slots)
            delete[] slot.buffer;
    }
};

// Null once the thread's cache is gone.
ThreadCache* threadCache() {
    if (tCacheGone)
        return nullptr;
    thread_local ThreadCache cache;
    return &cache;
}

}  // namespace

uint8_t* acquire(size_t minBytes, size_t* capacity) {
    ThreadCache* cache = minBytes >= kCachedMinBytes ? threadCache() : nullptr;
    if (cache != nullptr) {
        // The smallest cached buffer that fits, so a big one stays for a big call.
        Cached* best = nullptr;
        for (Cached& slot : cache->slots) {
            if (slot.buffer != nullptr && slot.capacity >= minBytes &&
                (best == nullptr || slot.capacity < best->capacity)) {
                best = &slot;
            }
        }
        if (best != nullptr) {
            *capacity = best->capacity;
            best->capacity = 0;
            return std::exchange(best->buffer, nullptr);
        }
    }
    uint8_t* buffer = new (std::nothrow) uint8_t[minBytes];
    if (buffer != nullptr)
        *capacity = minBytes;
    return buffer;
}

void release(uint8_t* buffer, size_t capacity) {
    if (buffer == nullptr)
        return;
    ThreadCache* cache = capacity >= kCachedMinBytes ? threadCache() : nullptr;
    if (cache != nullptr) {
        // Into an empty slot, or in place of the smallest one when this is larger.
        Cached* smallest = nullptr;
        for (Cached& slot : cache->slots) {
            if (slot.buffer == nullptr) {
                smallest = &slot;
                break;
            }
            if (smallest == nullptr || slot.capacity < smallest->capacity)
                smallest = &slot;
        }
        if (smallest->buffer == nullptr || smallest->capacity < capacity) {
            std::swap(smallest->buffer, buffer);
            std::swap(smallest->capacity, capacity);
        }
    }
    delete[] buffer;
}

}  // namespace platform::parcel_buffer
