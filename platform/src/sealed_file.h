// Sealed memory files: how a large byte array travels beside a parcel's bytes.
//
// The writer fills a memfd once and seals it against writing, shrinking and
// growing (and against further sealing), then sends the fd. The reader accepts it
// only with those seals in place and the size the item says, so what it maps
// read-only can be changed by nobody, the writer included. A file from the
// writer's pool (memory_file_pool.h) is sealed against any new write instead: its
// writer keeps a writable mapping, so it is accepted too, but only ever read as a
// copy, never mapped in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace platform::sealed_file {

// A sealed memory file holding `size` bytes. STATUS_OK, or STATUS_NO_MEMORY when
// the file cannot be made, filled or sealed.
[[nodiscard]] status_t create(const uint8_t* bytes, size_t size, UniqueFd* out);

// Whether `fd` is a memory file sealed against shrinking, growing and writing (for
// good, or by anyone but its writer's existing mapping), of exactly `size` bytes.
// Two system calls; maps nothing.
bool isSealed(int fd, uint64_t size);

// Whether nobody at all can write `fd` any more, so that it may be mapped in place.
bool isSealedForGood(int fd);

// Copies the first `size` bytes of `fd` to `to`. STATUS_OK, or STATUS_BAD_VALUE
// when they cannot be read.
[[nodiscard]] status_t read(int fd, uint8_t* to, size_t size);

// Maps `size` bytes of `fd` read-only (*mapping stays null for size 0). STATUS_OK,
// or STATUS_NO_MEMORY. The caller unmaps with unmap().
[[nodiscard]] status_t map(int fd, size_t size, void** mapping);
void unmap(void* mapping, size_t size);

}  // namespace platform::sealed_file
