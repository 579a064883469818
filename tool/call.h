// The `call` command: one call with typed arguments from the command line.
#pragma once

#include "outcome.h"
#include "platform/ipc.h"

namespace orvex {

// Runs `call` with `*cursor` on the word "call". Consumes SERVICE, CODE and the
// argument words, moving *cursor forward. The status is 10 on usage and lookup
// errors (with the usage text for usage errors), 30 when the sent call fails after
// otherwise valid words, else 0.
Outcome callCommand(platform::ServiceManager& manager, int argc, char* const* argv, int* cursor);

}  // namespace orvex
