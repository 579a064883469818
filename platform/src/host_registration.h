// Registration of a local object with a service manager, shared by the host loop
// (which registers again when the manager comes back) and the manager client.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace platform {

// How long one registration attempt may take: connecting, the manager's interface
// query and its answer to the add. A live manager answers in well under a
// millisecond; two seconds leave room for a loaded machine.
constexpr int32_t kRegistrationTimeoutMs = 2000;

// Sends the manager's ADD for `name` with `managerEnd` (consumed) as the
// registration connection, on `manager`, within `timeoutMs`, with the object's
// interface name when given (and short enough to register). Returns the manager's
// status, or the transport's.
status_t sendManagerAdd(IObject& manager, const String16& name, UniqueFd managerEnd,
                        int32_t timeoutMs, const String16* interfaceName = nullptr);

// Makes a registration connection for `object` that this process's host serves (the
// loop is started if needed): the manager may hand clients over on it. *managerEnd
// is the end to give to the manager. The host does not register again by itself on
// such a connection: that is what ServiceHost::addService adds.
status_t openRegistrationConnection(const sp<LocalObject>& object, UniqueFd* managerEnd);

}  // namespace platform
