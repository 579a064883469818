// Which service names the manager accepts.
#pragma once

#include "platform/text.h"

namespace platform::manager {

// True for 1 to kMaxServiceNameUnits units, each an ASCII letter, digit, '.', '_',
// '-' or '/'. Anything else (an empty name, a 0 unit, a control or non-ASCII unit,
// a space) is refused, so a name is always safe to print in a log line.
bool isValidServiceName(const String16& name);

}  // namespace platform::manager
