// RemoteObject: an IObject reached over a connection to another process.
#pragma once

#include "platform/ipc.h"

namespace platform {

// Wraps a connection fd (consumed) in a reference that owns it; null for an
// invalid fd. `interfaceName`, when given, is the name the object's host registered
// it with: the reference then answers INTERFACE_QUERY_CODE itself, without a round
// trip, as long as the connection is up (a local object's answer is that name by
// construction, see LocalObject::dispatch).
sp<IObject> adoptRemoteObject(UniqueFd connection, const String16* interfaceName = nullptr);

}  // namespace platform
