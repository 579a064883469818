// The `call` command: one call with typed arguments from the command line.
#pragma once

#include "platform/ipc.h"

namespace orvex {

// Runs `call` with `*cursor` on the word "call". Consumes SERVICE, CODE and the
// argument words, moving *cursor forward; sets *status to 10 on usage and lookup
// errors (and *wantsUsage for usage errors) and to 30 when the sent call fails,
// unless it is 10 already.
void callCommand(platform::ServiceManager& manager, int argc, char* const* argv, int* cursor,
                 int* status, bool* wantsUsage);

}  // namespace orvex
