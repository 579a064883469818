// References from a lookup: connected through the manager on their first call.
#pragma once

#include <cstdint>

#include "platform/ipc.h"

namespace platform {

// A reference to the object registered under `name` with `generation`, as a lookup
// through `manager` found it, not yet connected. The first call that needs the
// connection asks `manager` for one (CONNECT) within that call's own deadline; a
// dead-object answer (the name was registered again, or its host is gone) makes the
// reference dead for good, so it never reaches a later registration. The interface
// query is answered with `interfaceName` without a connection. Null for a null manager.
sp<IObject> adoptRegistration(sp<IObject> manager, String16 name, uint64_t generation,
                              String16 interfaceName);

}  // namespace platform
