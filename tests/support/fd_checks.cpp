// Fd counts, end-of-stream checks and fds for floods.
#include "fd_checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "waits.h"

namespace orvex::test {

using platform::UniqueFd;

// Counts /proc entries other than . and .., and returns -1 when the directory cannot be opened, as
// for a process that is gone.
int openFdCount(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    // Reading our own table, the directory stream's fd is in it too.
    return pid == getpid() ? count - 1 : count;
}

// Rereads the count until it equals expected or time runs out. seen gets the last count read
// either way, so a failing test can print it.
bool fdCountReturnsTo(pid_t pid, int expected, int* seen, int timeoutMs) {
    int last = -1;
    bool ok = waitUntil(
        [&] {
            last = openFdCount(pid);
            return last == expected;
        },
        timeoutMs);
    if (seen != nullptr)
        *seen = last;
    return ok;
}

// last starts at -2, which openFdCount never returns, so settling needs 21 equal reads in a row
// (20 rounds with no change) and a positive count. If that never happens, the result is -1.
int settledFdCount(pid_t pid, int timeoutMs) {
    int last = -2;
    int stableRounds = 0;
    bool settled = waitUntil(
        [&] {
            int now = openFdCount(pid);
            stableRounds = now == last ? stableRounds + 1 : 0;
            last = now;
            return stableRounds >= 20 && now > 0;
        },
        timeoutMs);
    return settled ? last : -1;
}

// Unread data is drained and dropped, and the time left is recomputed each round from the steady
// clock. Poll timeouts and errors just loop until the deadline.
bool peerCloses(int fd, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left)) <= 0)
            continue;
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;  // a reset connection is gone as well
    }
}

// F_GETFD fails for a number that is not open in this process, so -1 means closed.
bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// O_CLOEXEC keeps these fds out of any program a forked child execs.
UniqueFd devNull() {
    return UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// Opened one at a time; a failed open still adds an invalid UniqueFd, so the vector always holds
// count entries.
std::vector<UniqueFd> openDevNull(size_t count) {
    std::vector<UniqueFd> fds;
    for (size_t i = 0; i < count; ++i)
        fds.push_back(devNull());
    return fds;
}

// The numbers stay owned by fds and are valid only while those UniqueFds live.
std::vector<int> rawFds(const std::vector<UniqueFd>& fds) {
    std::vector<int> out;
    for (const UniqueFd& fd : fds)
        out.push_back(fd.get());
    return out;
}

// VmHWM in the status file is the peak resident set in kB. The text after the six-character prefix
// is parsed, and stol skips the leading spaces and stops at " kB": "VmHWM:     1234 kB" gives
// 1234, and a missing line gives -1.
long peakRssKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace orvex::test
