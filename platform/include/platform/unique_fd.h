// UniqueFd: the sole owner of one file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

// Move-only; closes its descriptor when destroyed or reset. A default-constructed
// UniqueFd holds nothing (-1).
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : mFd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : mFd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return mFd; }
    explicit operator bool() const { return mFd >= 0; }

    // Gives up ownership: the caller closes the returned descriptor.
    [[nodiscard]] int release() { return std::exchange(mFd, -1); }

    void reset(int fd = -1) {
        int old = std::exchange(mFd, fd);
        if (old >= 0)
            ::close(old);
    }

  private:
    int mFd = -1;
};

}  // namespace platform
