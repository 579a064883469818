// Socket activation and readiness notification, as a service supervisor does them.
//
// Both protocols are tiny and implemented here directly: activation passes
// listening sockets from fd 3 on and names the receiving pid in LISTEN_PID (so a
// child that inherited the environment does not take them); readiness is one
// datagram "READY=1" to the AF_UNIX address in NOTIFY_SOCKET.
#include "activation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "unix_socket.h"

namespace platform::manager {

namespace {

constexpr int kFirstActivatedFd = 3;

bool parsePositive(const char* text, long* out) {
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0)
        return false;
    *out = value;
    return true;
}

}  // namespace

Activation takeActivatedListener(UniqueFd* listener, std::string* error) {
    long pid = 0;
    long count = 0;
    if (!parsePositive(std::getenv("LISTEN_PID"), &pid) || pid != getpid()) {
        return Activation::NotActivated;
    }
    if (!parsePositive(std::getenv("LISTEN_FDS"), &count))
        return Activation::NotActivated;
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");

    int fd = kFirstActivatedFd;
    int type = 0;
    int accepting = 0;
    socklen_t length = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        *error = "fd 3 is not a stream socket";
        return Activation::Invalid;
    }
    length = sizeof(accepting);
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || !accepting) {
        *error = "fd 3 is not a listening socket";
        return Activation::Invalid;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        *error = std::string("cannot set up fd 3: ") + std::strerror(errno);
        return Activation::Invalid;
    }
    // Sockets past the first are not ours to use; close them so they do not leak.
    for (long i = 1; i < count && i < 64; ++i)
        close(kFirstActivatedFd + static_cast<int>(i));
    listener->reset(fd);
    return Activation::Activated;
}

bool notifyReady(std::string* error) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (path == nullptr || *path == '\0')
        return true;
    sockaddr_un address;
    socklen_t addressLength = 0;
    if (!unixAddress(path, &address, &addressLength)) {
        *error = "NOTIFY_SOCKET is too long";
        return false;
    }

    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    static const char kReady[] = "READY=1";
    ssize_t sent = sendto(fd.get(), kReady, sizeof(kReady) - 1, MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), addressLength);
    if (sent != static_cast<ssize_t>(sizeof(kReady) - 1)) {
        *error = std::string("cannot notify ") + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace platform::manager
