// Forked processes, temporary directories, bounded waits and raw framing for the
// runtime's tests.
#include "runtime_harness.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace runtime_test {

using namespace platform;

// In the child fork returns 0, so only the child runs body, and _exit ends it with body's return
// value without running atexit handlers. If fork fails, mPid stays -1, and signal, waitExit and
// the destructor then do nothing.
ForkedProcess::ForkedProcess(const std::function<int()>& body) {
    mPid = ::fork();
    if (mPid == 0) {
        const int status = body();
        ::_exit(status);
    }
}

// Skips a child that was never forked or was already reaped by waitExit, so a pid the kernel may
// have given to another process is not signalled. Otherwise it sends SIGKILL, then a blocking
// waitpid retried on EINTR, so no zombie is left behind.
ForkedProcess::~ForkedProcess() {
    if (mPid <= 0 || mReaped)
        return;
    ::kill(mPid, SIGKILL);
    int status;
    while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Like the destructor, this sends nothing once the child has been reaped.
void ForkedProcess::signal(int number) {
    if (mPid > 0 && !mReaped)
        ::kill(mPid, number);
}

// Polls waitpid with WNOHANG through waitUntil rather than blocking, so the wait is bounded.
// Example: a child killed by SIGKILL (9) gives 137, and one whose body returned 3 gives 3. mReaped
// is set on success, so later calls return -1 and the destructor leaves the pid alone.
int ForkedProcess::waitExit(int timeoutMs) {
    if (mPid <= 0 || mReaped)
        return -1;
    int result = -1;
    waitUntil(
        [&] {
            int status;
            if (::waitpid(mPid, &status, WNOHANG) != mPid)
                return false;
            mReaped = true;
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeoutMs);
    return result;
}

// mkdtemp rewrites the six X's in place with a unique suffix and creates the directory with mode
// 0700, so pattern must be a writable array.
TempDir::TempDir() {
    char pattern[] = "/tmp/orvex-runtime-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    mPath = made ? made : "/tmp";
}

// Only direct entries are unlinked. Unlink fails on a subdirectory, and rmdir then fails on the
// non-empty directory and leaves it in place.
TempDir::~TempDir() {
    if (DIR* dir = ::opendir(mPath.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ::unlink((mPath + "/" + entry->d_name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(mPath.c_str());
}

// The condition is checked before the deadline, so it runs at least once even with timeoutMs 0,
// and once more after the last sleep. Poll with no fds serves as a 5 ms sleep.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const int64_t deadline = wire::monotonicMs() + timeoutMs;
    for (;;) {
        if (condition())
            return true;
        if (wire::monotonicMs() >= deadline)
            return false;
        ::poll(nullptr, 0, 5);
    }
}

// Each try makes a fresh manager-client connection with a 1 s limit and keeps its object. A try
// that fails is repeated until timeoutMs runs out, and null comes back if nothing answered.
sp<IObject> connectObject(const std::string& path, int timeoutMs) {
    sp<IObject> object;
    waitUntil(
        [&] {
            sp<ServiceManager> stub = connectServiceManager(path.c_str(), 1000);
            if (stub)
                object = stub->object();
            return object != nullptr;
        },
        timeoutMs);
    return object;
}

// A new socket is made on every try, and a failed connect (no socket file yet, or nobody
// listening) retries. sun_path is copied with room for its terminator, so a longer path is cut
// short.
UniqueFd connectRaw(const std::string& path, int timeoutMs) {
    UniqueFd result;
    waitUntil(
        [&] {
            UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                return false;
            result = std::move(fd);
            return true;
        },
        timeoutMs);
    return result;
}

// Entries not starting with '.' are counted, which skips . and ..; when pid is this process, the
// fd that opendir holds is among them.
int countOpenFds(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count;
}

// Only the header fields chosen here are set; wire::sendMessage does the framing and gets a
// deadline 10 s from now.
status_t sendFramed(int fd, uint32_t kind, uint32_t code, uint32_t callId, const Parcel& data,
                    uint32_t flags) {
    wire::Header header;
    header.kind = kind;
    header.code = code;
    header.flags = flags;
    header.callId = callId;
    return wire::sendMessage(fd, header, data, wire::monotonicMs() + 10000);
}

namespace {

// Little-endian, low byte first: 0x01020304 appends 04 03 02 01.
void putWord(std::vector<uint8_t>* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Loops until every byte is out, since send may take only part of the buffer. EINTR retries, and
// MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE.
bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

// Six 32-bit words are built by hand: kind, code, flags 0, callId, the declared size (cut to 32
// bits) and a final 0. Resize pads with zeros up to kHeaderSize plus dataSize bytes, so the peer
// gets exactly the declared amount of zero data.
bool sendOversized(int fd, uint32_t kind, uint32_t code, uint32_t callId, size_t dataSize) {
    std::vector<uint8_t> bytes;
    putWord(&bytes, kind);
    putWord(&bytes, code);
    putWord(&bytes, 0);
    putWord(&bytes, callId);
    putWord(&bytes, static_cast<uint32_t>(dataSize));
    putWord(&bytes, 0);
    bytes.resize(wire::kHeaderSize + dataSize, 0);
    return writeAll(fd, bytes.data(), bytes.size());
}

// out is written only on success; on failure it keeps what it held.
status_t readFramed(int fd, wire::Message* out, int timeoutMs) {
    wire::MessageReader reader;
    const status_t status = wire::readMessage(fd, &reader, wire::monotonicMs() + timeoutMs);
    if (status == STATUS_OK)
        *out = reader.take();
    return status;
}

// Arriving data is read and dropped, and the time left is recomputed each round. Poll timeouts,
// EAGAIN and EINTR loop until the deadline, while a read of 0 or any other read error counts as
// closed.
bool seesEndOfStream(int fd, int timeoutMs) {
    const int64_t deadline = wire::monotonicMs() + timeoutMs;
    for (;;) {
        const int64_t left = deadline - wire::monotonicMs();
        if (left <= 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got == 0)
            return true;
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            return true;  // a reset connection is gone as well
    }
}

}  // namespace runtime_test
