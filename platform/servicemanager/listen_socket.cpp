// The manager's own listening socket on a path: creating it and cleaning it up.
//
// A socket file left by a manager that died cannot be bound again, so it is
// removed; but only after a connect has shown nobody is listening on it, so that
// starting a second manager by mistake never takes the first one's path away.
#include "listen_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::manager {

namespace {

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool makeDirectories(const std::string& path, std::string* error) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string directory = path.substr(0, slash);
        if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = errnoText("cannot create " + directory);
            return false;
        }
    }
    return true;
}

// Whether something accepts connections on the socket at `address`.
bool somebodyListens(const sockaddr_un& address) {
    UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe)
        return false;
    return connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

bool openListeningSocket(const std::string& path, UniqueFd* listener, std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        *error = "socket path is empty or too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    if (!makeDirectories(path, error))
        return false;

    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            *error = path + " exists and is not a socket";
            return false;
        }
        if (somebodyListens(address)) {
            *error = "a service manager is already running on " + path;
            return false;
        }
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            *error = errnoText("cannot remove stale socket " + path);
            return false;
        }
    }

    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        *error = errnoText("socket");
        return false;
    }
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        *error = errnoText("cannot bind " + path);
        return false;
    }
    // Any local user may look names up; services check their callers themselves.
    if (chmod(path.c_str(), 0666) != 0 || listen(fd.get(), SOMAXCONN) != 0) {
        *error = errnoText("cannot listen on " + path);
        unlink(path.c_str());
        return false;
    }
    *listener = std::move(fd);
    return true;
}

}  // namespace platform::manager
