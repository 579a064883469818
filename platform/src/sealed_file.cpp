// Sealed memory files for shared byte arrays (see sealed_file.h).
#include "sealed_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::sealed_file {
namespace {

// A file nobody can change. A reader insists on the size seals and one of the two
// write seals: F_SEAL_WRITE, which the kernel refuses while a writable mapping of
// the file exists, or F_SEAL_FUTURE_WRITE, which leaves the writer's own mapping.
constexpr int kSealsForGood = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;

}  // namespace

status_t create(const uint8_t* bytes, size_t size, UniqueFd* out) {
    UniqueFd file(::memfd_create("orvex-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file)
        return STATUS_NO_MEMORY;
    // One write() fills the file: the kernel allocates its pages as it copies, which
    // costs less than a writable mapping faulted in page by page.
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(file.get(), bytes + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return STATUS_NO_MEMORY;
        done += static_cast<size_t>(wrote);
    }
    if (::fcntl(file.get(), F_ADD_SEALS, kSealsForGood | F_SEAL_SEAL) != 0)
        return STATUS_NO_MEMORY;
    *out = std::move(file);
    return STATUS_OK;
}

bool isSealed(int fd, uint64_t size) {
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & kSizeSeals) != kSizeSeals ||
        (seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) == 0)
        return false;
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<uint64_t>(info.st_size) == size;
}

bool isSealedForGood(int fd) {
    const int seals = ::fcntl(fd, F_GET_SEALS);
    return seals >= 0 && (seals & kSealsForGood) == kSealsForGood;
}

status_t read(int fd, uint8_t* to, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, to + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return STATUS_BAD_VALUE;
        done += static_cast<size_t>(got);
    }
    return STATUS_OK;
}

status_t map(int fd, size_t size, void** mapping) {
    if (size == 0) {
        *mapping = nullptr;
        return STATUS_OK;
    }
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED)
        return STATUS_NO_MEMORY;
    *mapping = at;
    return STATUS_OK;
}

void unmap(void* mapping, size_t size) {
    if (mapping != nullptr)
        ::munmap(mapping, size);
}

}  // namespace platform::sealed_file
