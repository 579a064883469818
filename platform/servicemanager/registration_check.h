// What the manager accepts as a registration connection.
#pragma once

#include "credentials.h"
#include "platform/status.h"

namespace platform::manager {

// Whether `fd` may be the registration connection of `registrant`: a connected
// AF_UNIX stream socket (not a listening one), one end of a pair the registering
// process made itself (the kernel's credentials of the socket name that pid and
// uid), so never a socket to the manager or to another process. STATUS_OK or
// STATUS_BAD_VALUE. The fd is not consumed.
[[nodiscard]] status_t checkRegistrationSocket(int fd, const Credentials& registrant);

}  // namespace platform::manager
