// AF_UNIX stream sockets: addressing, connecting, listening, pairs and accepting,
// and the one translation of errno into a status.
//
// Every socket made here is close-on-exec. Paths are filesystem paths that fit
// sun_path with their terminating 0.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

#include "credentials.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace platform {

// The status for an errno value of a socket call; the transport's and the socket
// helpers' only mapping. EAGAIN gives STATUS_WOULD_BLOCK, EMFILE and ENFILE (out of
// fds) and ETOOMANYREFS STATUS_LIMIT_REACHED, ENOMEM and ENOBUFS STATUS_NO_MEMORY,
// EACCES and EPERM STATUS_PERMISSION_DENIED, EADDRINUSE STATUS_ALREADY_EXISTS,
// ENOENT and ECONNREFUSED STATUS_NAME_NOT_FOUND, ETIMEDOUT STATUS_TIMED_OUT, EINVAL
// and ENAMETOOLONG STATUS_BAD_VALUE; anything else (a reset, a broken pipe, a
// closed socket) STATUS_DEAD_OBJECT.
[[nodiscard]] status_t statusFromErrno(int error);

// The address of `path`, and its length: a filesystem path, or an abstract name
// when it starts with '@' (as supervisors write them). False when it does not fit.
[[nodiscard]] bool unixAddress(const std::string& path, sockaddr_un* address, socklen_t* length);

// Connects to the socket at `path` (non-blocking mode, so a full listen backlog is
// retried until `deadlineMs` on monotonicMs()'s clock instead of blocking).
// STATUS_OK with *out set, STATUS_BAD_VALUE for a path that does not fit, or the
// connect's failure. On failure *error (optional) gets the failing call's errno, 0
// for a path that does not fit.
[[nodiscard]] status_t connectUnix(const std::string& path, int64_t deadlineMs, UniqueFd* out,
                                   int* error = nullptr);

// Binds a non-blocking listening socket at `path` and listens with `backlog`. A
// socket file left there by a process that is gone is replaced, but only once a
// connect has shown nobody listens on it, so a second server started by mistake
// never takes the first one's path. `mode` (when >= 0) is given to the socket file
// before it listens. STATUS_OK with *out set; STATUS_ALREADY_EXISTS when somebody
// listens there; STATUS_BAD_TYPE when something other than a socket is there;
// STATUS_BAD_VALUE for a path that does not fit; or the failing call's status.
// *why (optional) gets a message that names the path and the cause.
[[nodiscard]] status_t listenUnix(const std::string& path, int backlog, int mode, UniqueFd* out,
                                  std::string* why = nullptr);

// A connected pair of stream sockets (blocking mode).
[[nodiscard]] status_t makeSocketPair(UniqueFd* first, UniqueFd* second);

// Accepts one connection (non-blocking mode) with its peer's credentials as the
// kernel reported them at connect time. STATUS_WOULD_BLOCK when none is waiting,
// STATUS_LIMIT_REACHED when out of fds, or the accept's failure; a connection that
// was aborted before it was accepted is skipped.
[[nodiscard]] status_t acceptUnix(int listener, UniqueFd* out, Credentials* peer);

// Asks the kernel to report, with every read from `fd`, who sent the bytes
// (SO_PASSCRED). Set before the peer can send, so even its first bytes name it.
[[nodiscard]] status_t reportSenders(int fd);

// The credentials of the process at the other end of `fd`, as the kernel recorded
// them when the connection was made; false when it cannot tell.
[[nodiscard]] bool peerIdentity(int fd, Credentials* out);

}  // namespace platform
