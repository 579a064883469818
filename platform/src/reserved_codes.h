// Call codes the runtime itself answers, from the platform's reserved range.
#pragma once

#include <cstdint>

namespace platform {

// Asks the host of an object for a new connection to the same object (with the same
// caller identity as the connection the call came on). The reply holds it as an
// Object item. This is how a reference is handed on to a third process.
// The characters '_' 'C' 'L' 'N', first in the most significant byte.
constexpr uint32_t kCloneCode = 0x5F434C4E;

}  // namespace platform
