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

// A reference to the object registered under `name` with `generation`, as a lookup
// through `manager` found it, not yet connected. The first call that needs the
// connection asks `manager` for one (CONNECT) within that call's own deadline; a
// dead-object answer (the name was registered again, or its host is gone) makes the
// reference dead for good, so it never reaches a later registration. The interface
// query is answered with `interfaceName` without a connection.
sp<IObject> adoptRegistration(sp<IObject> manager, String16 name, uint64_t generation,
                              String16 interfaceName);

}  // namespace platform
