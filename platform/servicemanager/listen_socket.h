// The manager's own listening socket on a path: creating it and cleaning it up.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace platform::manager {

// Creates the socket's directory when missing (0755), refuses when a live manager
// accepts connections on `path` or when `path` is something other than a socket,
// removes a stale socket file, then binds (mode 0666) and listens. The listener is
// non-blocking and close-on-exec. True, or false with *error.
bool openListeningSocket(const std::string& path, UniqueFd* listener, std::string* error);

}  // namespace platform::manager
