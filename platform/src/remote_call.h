// Calls on a remote reference with a bound chosen by the caller rather than the
// process-wide callTimeoutMs().
#pragma once

#include <cstdint>

#include "platform/ipc.h"

namespace platform {

// IObject::invoke with its own bound on the whole call (send and reply), in
// milliseconds. For an object that is not a remote reference this is plain invoke().
status_t invokeWithTimeout(IObject& object, uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags, int32_t timeoutMs);

}  // namespace platform
