// The `call` command: looks the service up, builds the data parcel from the argument
// words and sends exactly one call.
//
// The steps keep a fixed order that callers can observe: the lookup and the
// interface-name query come before the code is read and before the service is
// judged; an argument error stops the word loop but the call is still sent with what
// was written so far, so the reply and then the usage text follow the diagnostic.
#include "call.h"

#include <cstdlib>
#include <cstring>

#include "driver.h"
#include "intent.h"
#include "listing.h"

namespace orvex {

using platform::IObject;
using platform::Parcel;
using platform::sp;
using platform::status_t;
using platform::String16;
using platform::textErr;
using platform::textOut;

static void reportFull(status_t written) {
    textErr << "orvex: Arguments do not fit in the send parcel: " << platform::statusText(written)
            << "\n";
}

// Writes the argument words from *cursor on into `data`. Returns false after an
// argument error (its diagnostic written); the words after the failing one are left.
static bool writeArguments(Parcel& data, int argc, char* const* argv, int* cursor) {
    while (*cursor < argc) {
        const char* word = argv[*cursor];
        status_t written = platform::STATUS_OK;
        if (std::strcmp(word, "i32") == 0) {
            if (++*cursor >= argc) {
                textErr << "orvex: no integer supplied for 'i32'\n";
                return false;
            }
            written = data.writeInt32(std::atoi(argv[(*cursor)++]));
        } else if (std::strcmp(word, "s16") == 0) {
            if (++*cursor >= argc) {
                textErr << "orvex: no string supplied for 's16'\n";
                return false;
            }
            written = data.writeString16(String16(argv[(*cursor)++]));
        } else if (std::strcmp(word, "null") == 0) {
            ++*cursor;
            written = data.writeStrongObject(sp<IObject>());
        } else if (std::strcmp(word, "intent") == 0) {
            ++*cursor;
            written = writeIntentRecord(data, argc, argv, cursor);
        } else {
            textErr << "orvex: unknown option " << word << "\n";
            return false;
        }
        if (written != platform::STATUS_OK) {
            // Only a full parcel makes a write fail; what fitted is still sent.
            reportFull(written);
            return false;
        }
    }
    return true;
}

Outcome callCommand(platform::ServiceManager& manager, int argc, char* const* argv, int* cursor) {
    ++*cursor;
    if (argc - *cursor < 2) {
        textErr << (*cursor >= argc ? "orvex: No service specified for call\n"
                                    : "orvex: No code specified for call\n");
        return usageError();
    }

    const char* serviceWord = argv[(*cursor)++];
    sp<IObject> object = manager.findService(String16(serviceWord));
    String16 interfaceName = queryInterfaceName(object);
    uint32_t code = static_cast<uint32_t>(std::atoi(argv[(*cursor)++]));
    if (!object || interfaceName.empty()) {
        textErr << "orvex: Service " << serviceWord << " does not exist\n";
        return Outcome{kExitUsage, false};
    }

    Parcel data;
    Parcel reply;
    status_t token = data.writeInterfaceToken(interfaceName);
    if (token != platform::STATUS_OK)
        reportFull(token);
    // A usage error in the words still sends what was written, as a partial call.
    Outcome outcome;
    if (token != platform::STATUS_OK || !writeArguments(data, argc, argv, cursor))
        outcome = usageError();

    status_t called = object->invoke(code, data, &reply, 0);
    textOut << "Result: " << reply << "\n";
    if (called != platform::STATUS_OK) {
        // The diagnostic follows the result line on a terminal shared by both streams.
        textOut.flush();
        textErr << "orvex: Call to " << serviceWord << " failed: " << platform::statusText(called);
        // A service's own error says which, and why, in its own words.
        platform::ServiceError error;
        if (called == platform::STATUS_SERVICE_ERROR &&
            platform::readServiceError(reply, &error) == platform::STATUS_OK)
            textErr << " " << error.code << ": " << toDisplayString(error.message);
        textErr << "\n";
        if (outcome.status != kExitUsage)
            outcome.status = kExitCallFailed;
    }
    return outcome;
}

}  // namespace orvex
