// How a run of the tool ends: its exit status, and whether the usage text follows.
#pragma once

namespace orvex {

// Exit statuses of a run.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 10;       // a usage or lookup error
constexpr int kExitNoManager = 20;   // no service manager could be obtained
constexpr int kExitCallFailed = 30;  // the service failed or refused the call
constexpr int kExitOutputLost = 40;  // the results could not be written

// What a command reports back to the driver.
struct Outcome {
    int status = kExitOk;
    bool wantsUsage = false;  // the usage text is written once the command has finished
};

// A usage error: status 10 and the usage text.
constexpr Outcome usageError() {
    return Outcome{kExitUsage, true};
}

}  // namespace orvex
