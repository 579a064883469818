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
static void checkCommand(platform::ServiceManager& manager, int argc, char** argv, int* cursor,
                         int* status, bool* wantsUsage) {
    ++*cursor;
    if (*cursor >= argc) {
        textErr << "orvex: No service specified for check\n";
        *status = kExitUsage;
        *wantsUsage = true;
        return;
    }
    const char* serviceWord = argv[*cursor];
    sp<IObject> object = manager.findService(String16(serviceWord));
    textOut << "Service " << serviceWord << (object ? ": found\n" : ": not found\n");
}

// Runs the command named by argv[*cursor].
static void runCommand(platform::ServiceManager& manager, int argc, char** argv, int* cursor,
                       int* status, bool* wantsUsage) {
    const char* command = argv[*cursor];
    if (std::strcmp(command, "check") == 0) {
        checkCommand(manager, argc, argv, cursor, status, wantsUsage);
    } else if (std::strcmp(command, "list") == 0) {
        listCommand(manager);
    } else if (std::strcmp(command, "call") == 0) {
        callCommand(manager, argc, argv, cursor, status, wantsUsage);
    } else {
        textErr << "orvex: Unknown command " << command << "\n";
        *status = kExitUsage;
        *wantsUsage = true;
    }
}

int runDriver(int argc, char** argv) {
    sp<platform::ServiceManager> manager = platform::defaultServiceManager();
    std::fflush(stdout);
    int status = kExitOk;
    bool wantsUsage = false;
    if (!manager) {
        textErr << "orvex: Unable to get default service manager!\n";
        status = kExitNoManager;
    } else {
        while (getopt(argc, argv, "+h?") >= 0)
            wantsUsage = true;
        int cursor = optind;
        if (cursor >= argc)
            wantsUsage = true;
        if (!wantsUsage)
            runCommand(*manager, argc, argv, &cursor, &status, &wantsUsage);
    }

    if (wantsUsage)
        textOut.emit(kUsageText, sizeof(kUsageText) - 1);
    textOut.flush();
    manager.clear();
    return status;
}

}  // namespace orvex
