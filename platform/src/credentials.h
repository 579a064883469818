// Who a process is, as the kernel reports it for a socket or for the bytes of a message.
#pragma once

#include <cstdint>

namespace platform {

// The kernel's report (SO_PEERCRED, SCM_CREDENTIALS); never what a peer wrote.
// Unknown (pid -1, uid and gid (uint32_t)-1) for what the kernel could not attribute.
struct Credentials {
    int32_t pid = -1;
    uint32_t uid = static_cast<uint32_t>(-1);
    uint32_t gid = static_cast<uint32_t>(-1);
};

}  // namespace platform
