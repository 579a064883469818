// RemoteObject: an IObject reached over a connection to another process.
#pragma once

#include "platform/ipc.h"

namespace platform {

// Wraps a connection fd (consumed) in a reference that owns it; null for an
// invalid fd.
sp<IObject> adoptRemoteObject(UniqueFd connection);

}  // namespace platform
