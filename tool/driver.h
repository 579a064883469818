// The orvex run: obtains the service manager, parses the command line, runs one command.
#pragma once

namespace orvex {

// Exit statuses of a run.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 10;       // a usage or lookup error
constexpr int kExitNoManager = 20;   // no service manager could be obtained
constexpr int kExitCallFailed = 30;  // the service failed or refused the call

// Runs the tool once over the process's argument vector and returns the exit status.
// Output goes to platform::textOut and platform::textErr, both flushed on return.
int runDriver(int argc, char** argv);

}  // namespace orvex
