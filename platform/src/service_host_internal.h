// What the rest of the runtime reaches of the process's host loop.
#pragma once

#include <string>

#include "platform/host.h"

namespace platform {

class HostLoop;
// The process's one host loop, for the parts of the runtime that use it directly
// (death notices, registry watches).
HostLoop& processHostLoop();

}  // namespace platform
