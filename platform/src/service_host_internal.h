// What the rest of the runtime reaches of the process's host loop.
#pragma once

#include <string>

#include "platform/host.h"

namespace platform {

class HostLoop;
// The process's one host loop, for the parts of the runtime that use it directly
// (death notices, registry watches).
HostLoop& processHostLoop();

// Registers `object` under `name` through the host's registrar, the first ADD on
// `manager`, later ones (after the manager went away) at `managerPath` when it is
// not empty. Used by ServiceManager::addService for local objects.
[[nodiscard]] status_t registerLocalObject(const String16& name, const sp<LocalObject>& object,
                                           IObject& manager, const std::string& managerPath);

}  // namespace platform
