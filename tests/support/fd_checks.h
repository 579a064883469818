// Fd checks: how many fds a process holds, whether a peer closed its end, and fds
// to send in floods.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "platform/unique_fd.h"

namespace orvex::test {

// Open fds of process `pid`, from /proc/PID/fd (the test's own when pid is
// getpid()); -1 when it cannot be read.
int openFdCount(pid_t pid);

// Waits until `pid` has exactly `expected` open fds; false (with the count last
// seen in *seen) at the timeout.
bool fdCountReturnsTo(pid_t pid, int expected, int* seen = nullptr, int timeoutMs = 5000);

// The open-fd count of `pid` once it has stayed the same for a while (a closed
// connection is freed asynchronously); -1 when it never settles.
int settledFdCount(pid_t pid, int timeoutMs = 5000);

// True when `fd` (a socket or a pipe) reads as end of stream, or as reset, within
// timeoutMs; anything that arrives first is read and dropped.
bool peerCloses(int fd, int timeoutMs = 5000);

// Whether `fd` is open in this process.
bool isOpen(int fd);

// An fd of /dev/null; `count` of them, and their numbers, for sending.
platform::UniqueFd devNull();
std::vector<platform::UniqueFd> openDevNull(size_t count);
std::vector<int> rawFds(const std::vector<platform::UniqueFd>& fds);

// Peak resident set (VmHWM) of `pid` in KiB, or -1.
long peakRssKib(pid_t pid);

}  // namespace orvex::test
