// The raw ping-pong floor shared by the call and lookup benchmarks and by the
// one-round-trip program.
//
// Both sides use blocking sockets: the writer hands the whole message to one
// sendmsg (the kernel blocks it until the peer has drained what does not fit in the
// socket buffer), the reader loops on recv until the declared size is in.
#include "raw_floor.h"

#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

bool readFully(int fd, void* to, size_t length) {
    auto* at = static_cast<uint8_t*>(to);
    while (length > 0) {
        ssize_t n = ::recv(fd, at, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Sends the header and payload in one sendmsg where the socket takes it, looping on
// a partial send.
bool sendFully(int fd, const void* header, size_t headerBytes, const void* payload,
               size_t payloadBytes) {
    iovec iov[2] = {{const_cast<void*>(header), headerBytes},
                    {const_cast<void*>(payload), payloadBytes}};
    size_t total = headerBytes + payloadBytes;
    size_t sent = 0;
    while (sent < total) {
        msghdr msg{};
        iovec rest[2];
        int count = 0;
        size_t skip = sent;
        for (const iovec& part : iov) {
            if (skip >= part.iov_len) {
                skip -= part.iov_len;
                continue;
            }
            rest[count].iov_base = static_cast<uint8_t*>(part.iov_base) + skip;
            rest[count].iov_len = part.iov_len - skip;
            skip = 0;
            ++count;
        }
        msg.msg_iov = rest;
        msg.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Stays on the CPU for `ns`: work, as a service does some for every call.
void work(int64_t ns) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
    while (std::chrono::steady_clock::now() < until) {
    }
}

}  // namespace

int serveRawPeer(int fd, int64_t workNs) {
    std::vector<uint8_t> buffer;
    for (;;) {
        uint32_t header[2];
        if (!readFully(fd, header, sizeof header))
            return 0;
        if (header[0] > kRawMaxPayload || header[1] > kRawMaxPayload)
            return 1;
        size_t need = header[0] > header[1] ? header[0] : header[1];
        if (buffer.size() < need)
            buffer.resize(need);
        if (!readFully(fd, buffer.data(), header[0]))
            return 1;
        if (workNs > 0)
            work(workNs);
        uint32_t replyHeader = header[1];
        if (!sendFully(fd, &replyHeader, sizeof replyHeader, buffer.data(), header[1]))
            return 1;
    }
}

bool rawRoundTrip(int fd, size_t requestBytes, size_t replyBytes, std::vector<uint8_t>* buffer) {
    size_t need = requestBytes > replyBytes ? requestBytes : replyBytes;
    if (need > kRawMaxPayload)
        return false;
    if (buffer->size() < need)
        buffer->resize(need, 0x5a);
    uint32_t header[2] = {static_cast<uint32_t>(requestBytes), static_cast<uint32_t>(replyBytes)};
    if (!sendFully(fd, header, sizeof header, buffer->data(), requestBytes))
        return false;
    uint32_t replyHeader = 0;
    if (!readFully(fd, &replyHeader, sizeof replyHeader))
        return false;
    if (replyHeader != replyBytes)
        return false;
    return readFully(fd, buffer->data(), replyBytes);
}

RawPeer::RawPeer(int sendBufferBytes, int64_t workNs) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    if (sendBufferBytes > 0) {
        for (int fd : fds)
            (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes,
                               sizeof(sendBufferBytes));
    }
    pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    if (child == 0) {
        ::close(fds[0]);
        // Where the run puts the server side of a figure, the floor's peer goes too.
        if (const char* cpu = std::getenv("ORVEX_BENCH_PEER_CPU")) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(std::atoi(cpu), &set);
            (void)::sched_setaffinity(0, sizeof set, &set);
        }
        ::_exit(serveRawPeer(fds[1], workNs));
    }
    ::close(fds[1]);
    mFd = fds[0];
    mChild = child;
}

RawPeer::~RawPeer() {
    if (mFd >= 0)
        ::close(mFd);  // the child sees end of stream and exits
    if (mChild > 0) {
        int status = 0;
        while (::waitpid(mChild, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace bench
