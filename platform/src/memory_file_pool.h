// A per-process pool of memory files for large byte arrays, reused once their
// receivers are done with them.
//
// A file sealed against writing for good can never be written again, so an array
// sent that way costs fresh pages on every call: the kernel allocates, fills and
// frees them, which costs more than the socket's copies on one CPU. A pooled file
// is sealed against growing, shrinking and any new write (F_SEAL_FUTURE_WRITE), but
// this process keeps the writable mapping it made before sealing and fills it
// again for a later array. Its receivers therefore never rely on it in place: they
// read a copy (sealed_file.h tells the two kinds apart).
//
// Each send gives the receiver its own read-only open of the file, holding a
// shared OFD lock; the lock goes when the last descriptor and mapping of that open
// goes, in whatever process, and only then is the file filled again. A receiver
// that keeps it only keeps this process from reusing that file (the pool is
// bounded and falls back to a sealed file when nothing in it is free); one that
// drops the lock early only risks the bytes of its own copy: every open is its
// own, so no other receiver's lock is touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace platform::memory_file_pool {

// Most files one process keeps, and the largest it pools; larger arrays, and
// arrays when every pooled file is still held, go in sealed files.
constexpr size_t kMaxFiles = 4;
constexpr size_t kMaxFileBytes = 4u << 20;

// Copies `size` bytes into a free pooled file of exactly that size (making one
// when there is room) and gives a read-only descriptor of it to send.
// STATUS_OK; STATUS_WOULD_BLOCK when none is free and none can be made,
// STATUS_NO_MEMORY when the system refuses, STATUS_BAD_VALUE when the kernel
// cannot seal a file this way: the caller sends a sealed file instead.
[[nodiscard]] status_t fill(const uint8_t* bytes, size_t size, UniqueFd* out);

}  // namespace platform::memory_file_pool
