// Socket activation and readiness notification, as a service supervisor does them.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace platform::manager {

enum class Activation {
    NotActivated,  // no LISTEN_PID/LISTEN_FDS for this process
    Activated,     // *listener holds fd 3
    Invalid,       // the variables are for us but fd 3 is no listening stream socket
};

// When LISTEN_PID is this process's pid and LISTEN_FDS >= 1, takes fd 3 as the
// listening socket (made non-blocking and close-on-exec) and unsets LISTEN_PID,
// LISTEN_FDS and LISTEN_FDNAMES so nothing started later mistakes them for its own.
Activation takeActivatedListener(UniqueFd* listener, std::string* error);

// When NOTIFY_SOCKET is set, sends "READY=1" as one datagram to it (a leading '@'
// names an abstract address). True when sent or when there is nothing to notify.
bool notifyReady(std::string* error);

}  // namespace platform::manager
