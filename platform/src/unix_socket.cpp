// AF_UNIX stream sockets: addressing, connecting, listening, pairs and accepting.
#include "unix_socket.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "clock.h"

namespace platform {

namespace {

// Wait between connect attempts while a listener's backlog is full.
constexpr int kBacklogRetryMs = 5;

// Builds a filesystem address. The path must be non-empty, shorter than sun_path so its
// terminating 0 fits, and free of embedded 0 bytes, which would silently cut the name short. The
// struct is zeroed first so bytes past the name are 0.
bool fillAddress(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address->sun_path) ||
        path.find('\0') != std::string::npos) {
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

bool unixAddress(const std::string& path, sockaddr_un* address, socklen_t* length) {
    // An empty path reads its terminating 0 here, so it takes the filesystem branch and
    // fillAddress rejects it.
    if (path[0] != '@') {
        *length = sizeof(*address);
        return fillAddress(path, address);
    }
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // An abstract name stores no terminator, so it may fill all of sun_path. The '@' is not
    // copied; its slot stays 0 from the zeroing. For "@bus", sun_path becomes 0,'b','u','s' and
    // the length is sun_path's offset plus 4.
    if (path.size() > sizeof(address->sun_path))
        return false;
    // Abstract: a leading 0 and no terminating 0 counted.
    std::memcpy(address->sun_path + 1, path.data() + 1, path.size() - 1);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    return true;
}

namespace {

const sockaddr* raw(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

status_t failed(std::string* why, const std::string& what, status_t status) {
    if (why != nullptr)
        *why = what;
    return status;
}

status_t failedErrno(std::string* why, const std::string& what) {
    // errno is copied first, because building the message string may allocate and change it.
    const int error = errno;
    return failed(why, what + ": " + std::strerror(error), statusFromErrno(error));
}

// Whether something accepts connections on the socket at `address`.
bool somebodyListens(const sockaddr_un& address) {
    // A plain connect. Success means a listener accepted, and any failure, including refusal on a
    // stale file, counts as nobody listening.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe && ::connect(probe.get(), raw(address), sizeof(address)) == 0;
}

}  // namespace

status_t statusFromErrno(int error) {
    switch (error) {
        case EAGAIN:
            return STATUS_WOULD_BLOCK;
        case EMFILE:
        case ENFILE:
        case ETOOMANYREFS:
            return STATUS_LIMIT_REACHED;
        case ENOMEM:
        case ENOBUFS:
            return STATUS_NO_MEMORY;
        case EACCES:
        case EPERM:
            return STATUS_PERMISSION_DENIED;
        case EADDRINUSE:
            return STATUS_ALREADY_EXISTS;
        case ENOENT:
        case ECONNREFUSED:
            return STATUS_NAME_NOT_FOUND;
        case ETIMEDOUT:
            return STATUS_TIMED_OUT;
        case EINVAL:
        case ENAMETOOLONG:
            return STATUS_BAD_VALUE;
        default:
            return STATUS_DEAD_OBJECT;
    }
}

status_t connectUnix(const std::string& path, int64_t deadlineMs, UniqueFd* out, int* error) {
    int ignored;
    // Binding a reference to either the caller's int or a local lets every step below record errno
    // unconditionally.
    int& failure = error != nullptr ? *error : ignored;
    failure = 0;
    sockaddr_un address;
    if (!fillAddress(path, &address))
        return STATUS_BAD_VALUE;
    // Non-blocking, so a full backlog gives EAGAIN instead of a wait. The descriptor handed out
    // stays non-blocking.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        failure = errno;
        return statusFromErrno(failure);
    }
    for (;;) {
        if (::connect(fd.get(), raw(address), sizeof(address)) == 0) {
            *out = std::move(fd);
            return STATUS_OK;
        }
        // An error other than EAGAIN, or EAGAIN once the deadline has passed, ends the attempt, so
        // a deadline already behind the clock gives one try. Between tries, poll on no descriptors
        // sleeps kBacklogRetryMs.
        if (errno == EINTR)
            continue;
        // EAGAIN: the listener's backlog is full; try again until the deadline.
        if (errno != EAGAIN || monotonicMs() >= deadlineMs) {
            failure = errno;
            return statusFromErrno(failure);
        }
        ::poll(nullptr, 0, kBacklogRetryMs);
    }
}

status_t listenUnix(const std::string& path, int backlog, int mode, UniqueFd* out,
                    std::string* why) {
    sockaddr_un address;
    if (!fillAddress(path, &address))
        return failed(why, "socket path is empty or too long: " + path, STATUS_BAD_VALUE);
    struct stat info {};
    // lstat, not stat, so a symlink at the path is judged as itself and is rejected as not a
    // socket.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            return failed(why, path + " exists and is not a socket", STATUS_BAD_TYPE);
        if (somebodyListens(address))
            return failed(why, "something is already listening on " + path, STATUS_ALREADY_EXISTS);
        // ENOENT is tolerated: the file may vanish between the check and here.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return failedErrno(why, "cannot remove stale socket " + path);
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return failedErrno(why, "socket");
    if (::bind(fd.get(), raw(address), sizeof(address)) != 0)
        return failedErrno(why, "cannot bind " + path);
    // The mode is applied after bind creates the file and before listen, so connections are only
    // accepted once the mode is in place.
    if ((mode >= 0 && ::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) ||
        ::listen(fd.get(), backlog) != 0) {
        // The cause is captured before the unlink so unlink cannot change it, and the bound file
        // is removed so a failed start leaves no file behind.
        const status_t status = failedErrno(why, "cannot listen on " + path);
        ::unlink(path.c_str());
        return status;
    }
    *out = std::move(fd);
    return STATUS_OK;
}

status_t makeSocketPair(UniqueFd* first, UniqueFd* second) {
    int ends[2];
    // No SOCK_NONBLOCK, so both ends block. The UniqueFds take ownership only after the call
    // succeeds.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return statusFromErrno(errno);
    first->reset(ends[0]);
    second->reset(ends[1]);
    return STATUS_OK;
}

status_t acceptUnix(int listener, UniqueFd* out, Credentials* peer) {
    for (;;) {
        UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return statusFromErrno(errno);
        }
        Credentials identity;
        // A peer whose credentials cannot be read is dropped: its UniqueFd closes it at the end of
        // this pass, and the loop accepts the next waiting connection.
        if (!peerIdentity(fd.get(), &identity))
            continue;  // gone already
        *out = std::move(fd);
        *peer = identity;
        return STATUS_OK;
    }
}

status_t reportSenders(int fd) {
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0)
        return statusFromErrno(errno);
    return STATUS_OK;
}

bool peerIdentity(int fd, Credentials* out) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    out->pid = credentials.pid;
    out->uid = credentials.uid;
    out->gid = credentials.gid;
    return true;
}

}  // namespace platform
