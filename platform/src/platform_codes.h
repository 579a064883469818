// The call codes every object answers the same way, and the one place that answers them.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/ipc.h"

namespace platform {

// The part of a call that comes before the object's own handler, for every object
// alike (a local object and the service manager): INTERFACE_QUERY_CODE is answered
// with `interfaceName`; another code of the reserved range is STATUS_UNKNOWN_CODE;
// when `wantsToken`, a call whose data does not start with the token of
// `interfaceName` is STATUS_BAD_INTERFACE. Returns the status of a call answered
// here, or nullopt when the handler is to run it (the read position is then past
// the token). The codes a host answers for a connection (kCloneCode, the manager's
// hand-over) are the host's, before this.
[[nodiscard]] std::optional<status_t> answerPlatformCodes(uint32_t code, const Parcel& data,
                                                          Parcel* reply,
                                                          const String16& interfaceName,
                                                          bool wantsToken = true);

}  // namespace platform
