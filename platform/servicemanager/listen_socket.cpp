// The manager's own listening socket on a path: creating it and cleaning it up.
//
// The directories above the socket are made as needed; the socket itself, with the
// replacement of a stale one, is the socket layer's (unix_socket.h).
#include "listen_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "unix_socket.h"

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

}  // namespace

bool openListeningSocket(const std::string& path, UniqueFd* listener, std::string* error) {
    if (!makeDirectories(path, error))
        return false;
    // Any local user may look names up; services check their callers themselves.
    const status_t status = listenUnix(path, SOMAXCONN, 0666, listener, error);
    if (status == STATUS_ALREADY_EXISTS)
        *error = "a service manager is already running on " + path;
    return status == STATUS_OK;
}

}  // namespace platform::manager
