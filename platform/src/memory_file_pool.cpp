// The pool of reusable memory files (see memory_file_pool.h).
#include "memory_file_pool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform::memory_file_pool {
namespace {

constexpr int kPoolSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL;

// One pooled file: the descriptor this process writes through and its mapping,
// made writable and faulted in once.
struct PooledFile {
    UniqueFd file;
    void* mapping = nullptr;
    size_t size = 0;
    uint64_t lastUsed = 0;

    void drop() {
        if (mapping != nullptr)
            ::munmap(mapping, size);
        mapping = nullptr;
        file.reset();
        size = 0;
    }

    // Whether no receiver holds an open of the file: no shared lock of another
    // open stands in the way of an exclusive one.
    bool isFree() const {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        return ::fcntl(file.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
    }
};

status_t makeFile(size_t size, PooledFile* out) {
    UniqueFd file(::memfd_create("orvex-pooled-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file || ::ftruncate(file.get(), static_cast<off_t>(size)) != 0)
        return STATUS_NO_MEMORY;
    void* mapping =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, file.get(), 0);
    if (mapping == MAP_FAILED)
        return STATUS_NO_MEMORY;
    // Sealed after mapping: the mapping stays writable, no later one can be.
    // STATUS_BAD_VALUE: a kernel that does not know F_SEAL_FUTURE_WRITE.
    if (::fcntl(file.get(), F_ADD_SEALS, kPoolSeals) != 0) {
        ::munmap(mapping, size);
        return STATUS_BAD_VALUE;
    }
    out->file = std::move(file);
    out->mapping = mapping;
    out->size = size;
    return STATUS_OK;
}

// A new read-only open of the file, holding a shared lock for as long as it lives.
UniqueFd openForReceiver(int file) {
    char path[32];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", file);
    UniqueFd reader(::open(path, O_RDONLY | O_CLOEXEC));
    if (!reader)
        return reader;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(reader.get(), F_OFD_SETLK, &lock) != 0)
        reader.reset();
    return reader;
}

class Pool {
  public:
    // A free file of `size` bytes with a receiver's open taken on it (so that it
    // is no longer free), or STATUS_WOULD_BLOCK.
    status_t take(size_t size, PooledFile** entry, UniqueFd* reader) {
        std::lock_guard<std::mutex> lock(mMutex);
        forgetAfterFork();
        PooledFile* chosen = mUnavailable ? nullptr : findFree(size);
        if (chosen == nullptr)
            return STATUS_WOULD_BLOCK;
        if (chosen->size != size) {
            chosen->drop();
            if (status_t status = makeFile(size, chosen); status != STATUS_OK) {
                // Without the seal no file will ever do: not tried again.
                mUnavailable = status == STATUS_BAD_VALUE;
                return status;
            }
        }
        *reader = openForReceiver(chosen->file.get());
        if (!*reader)
            return STATUS_WOULD_BLOCK;
        chosen->lastUsed = ++mClock;
        *entry = chosen;
        return STATUS_OK;
    }

  private:
    // A child made by fork() shares the parent's mappings; it must never write
    // them, so it starts with a pool of its own (the parent's descriptors are
    // closed, its mappings left alone: they are the parent's pages).
    void forgetAfterFork() {
        const pid_t self = ::getpid();
        if (self == mOwner)
            return;
        for (PooledFile& entry : mFiles) {
            entry.file.reset();
            entry.mapping = nullptr;
            entry.size = 0;
        }
        mOwner = self;
    }

    // A free file of `size` bytes; else an empty place; else the free file used
    // longest ago (to be made anew); null when every file is held.
    PooledFile* findFree(size_t size) {
        PooledFile* empty = nullptr;
        PooledFile* oldest = nullptr;
        for (PooledFile& candidate : mFiles) {
            if (!candidate.file) {
                empty = empty != nullptr ? empty : &candidate;
            } else if (candidate.isFree()) {
                if (candidate.size == size)
                    return &candidate;
                if (oldest == nullptr || candidate.lastUsed < oldest->lastUsed)
                    oldest = &candidate;
            }
        }
        return empty != nullptr ? empty : oldest;
    }

    std::mutex mMutex;
    std::array<PooledFile, kMaxFiles> mFiles;
    uint64_t mClock = 0;
    bool mUnavailable = false;
    pid_t mOwner = ::getpid();
};

}  // namespace

status_t fill(const uint8_t* bytes, size_t size, UniqueFd* out) {
    if (size == 0 || size > kMaxFileBytes)
        return STATUS_WOULD_BLOCK;
    // Never destroyed: a thread may still send while the process exits.
    static Pool& pool = *new Pool;
    PooledFile* entry = nullptr;
    UniqueFd reader;
    if (status_t status = pool.take(size, &entry, &reader); status != STATUS_OK)
        return status;
    // Outside the pool's lock: the receiver's open marks the file taken, so no
    // other thread picks it until that open is gone.
    std::memcpy(entry->mapping, bytes, size);
    *out = std::move(reader);
    return STATUS_OK;
}

}  // namespace platform::memory_file_pool
