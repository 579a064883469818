// The orvex run: obtains the service manager, parses the command line, runs one command.
#pragma once

#include "outcome.h"

namespace orvex {

// Runs the tool once over the process's argument vector and returns the exit status.
// Output goes to platform::textOut and platform::textErr, both flushed on return.
int runDriver(int argc, char** argv);

}  // namespace orvex
