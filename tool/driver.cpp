// The orvex driver: the one control flow of the tool.
//
// The manager is obtained before anything else, so a missing manager is reported
// (status 20) whatever the command line says, -h included. Options are parsed with
// getopt and "+h?": the leading '+' stops at the first word that is not an option,
// so argument words such as "-1" reach the command untouched. The usage text is
// written once, after the command has finished, and textOut is flushed before the
// status is returned.
#include "driver.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "call.h"
#include "listing.h"
#include "platform/ipc.h"

namespace orvex {

using platform::IObject;
using platform::sp;
using platform::String16;
using platform::textErr;
using platform::textOut;

static const char kUsageText[] =
    "Usage: orvex [-h|-?]\n"
    "       orvex list\n"
    "       orvex check SERVICE\n"
    "       orvex call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

// `check SERVICE` with *cursor on "check"; further words are ignored.
static Outcome checkCommand(platform::ServiceManager& manager, int argc, char** argv, int* cursor) {
    ++*cursor;
    if (*cursor >= argc) {
        textErr << "orvex: No service specified for check\n";
        return usageError();
    }
    const char* serviceWord = argv[*cursor];
    sp<IObject> object = manager.findService(String16(serviceWord));
    textOut << "Service " << serviceWord << (object ? ": found\n" : ": not found\n");
    return Outcome{};
}

// Runs the command named by argv[*cursor].
static Outcome runCommand(platform::ServiceManager& manager, int argc, char** argv, int* cursor) {
    const char* command = argv[*cursor];
    if (std::strcmp(command, "check") == 0)
        return checkCommand(manager, argc, argv, cursor);
    if (std::strcmp(command, "list") == 0) {
        listCommand(manager);
        return Outcome{};
    }
    if (std::strcmp(command, "call") == 0)
        return callCommand(manager, argc, argv, cursor);
    textErr << "orvex: Unknown command " << command << "\n";
    return usageError();
}

int runDriver(int argc, char** argv) {
    sp<platform::ServiceManager> manager = platform::defaultServiceManager();
    std::fflush(stdout);
    Outcome outcome;
    if (!manager) {
        textErr << "orvex: Unable to get default service manager!\n";
        outcome.status = kExitNoManager;
    } else {
        while (getopt(argc, argv, "+h?") >= 0)
            outcome.wantsUsage = true;
        int cursor = optind;
        if (cursor >= argc)
            outcome.wantsUsage = true;
        if (!outcome.wantsUsage)
            outcome = runCommand(*manager, argc, argv, &cursor);
    }

    if (outcome.wantsUsage)
        textOut.emit(kUsageText, sizeof(kUsageText) - 1);
    textOut.flush();
    manager.clear();
    // What was printed did not all arrive: that is never a success.
    if (textOut.error() != 0) {
        textErr << "orvex: Cannot write the results: " << std::strerror(textOut.error()) << "\n";
        return kExitOutputLost;
    }
    return outcome.status;
}

}  // namespace orvex
