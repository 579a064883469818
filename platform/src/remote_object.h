// RemoteObject: an IObject reached over a connection to another process.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ipc.h"

namespace platform {

// Wraps a connection fd (consumed) in a reference that owns it; null for an
// invalid fd. `interfaceName`, when given, is the name the object's host registered
// it with: the reference then answers INTERFACE_QUERY_CODE itself, without a round
// trip, as long as the connection is up (a local object's answer is that name by
// construction, see LocalObject::dispatch).
sp<IObject> adoptRemoteObject(UniqueFd connection, const String16* interfaceName = nullptr);

// Where a reference that is not connected yet gets its connection (for a reference
// from a lookup: the manager it was found through, see registration_resolver.h).
class ConnectionResolver {
  public:
    virtual ~ConnectionResolver() = default;
    // A fresh connection to the object, within `deadlineMs` (monotonicMs()'s clock).
    // STATUS_DEAD_OBJECT when there never will be one: the reference is then dead
    // for good. Other failures (busy, timed out) leave a later call to try again.
    [[nodiscard]] virtual status_t resolve(int64_t deadlineMs, UniqueFd* out) = 0;
};

// A reference not yet connected: the first call that needs the connection asks
// `resolver` for it within that call's own deadline, and the reference keeps it
// (dropping the resolver). The interface query is answered with `interfaceName`
// without a connection. Null for a null resolver.
sp<IObject> adoptResolvable(std::unique_ptr<ConnectionResolver> resolver, String16 interfaceName);

}  // namespace platform
