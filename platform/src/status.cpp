// Texts of the status codes, for diagnostics.
#include "platform/status.h"

namespace platform {

// Maps each listed status to a short lowercase phrase for diagnostics. The results are string
// literals with static storage, so callers may keep the pointer indefinitely and must never free
// it. Every named code has its own case, so adding a new status needs a new case here as well.
const char* statusText(status_t status) {
    switch (status) {
        case STATUS_OK:
            return "ok";
        case STATUS_NO_MEMORY:
            return "no memory";
        case STATUS_BAD_VALUE:
            return "bad value";
        case STATUS_BAD_TYPE:
            return "bad type";
        case STATUS_NOT_ENOUGH_DATA:
            return "not enough data";
        case STATUS_NAME_NOT_FOUND:
            return "name not found";
        case STATUS_PERMISSION_DENIED:
            return "permission denied";
        case STATUS_ALREADY_EXISTS:
            return "already exists";
        case STATUS_DEAD_OBJECT:
            return "dead object";
        case STATUS_TIMED_OUT:
            return "timed out";
        case STATUS_FAILED_CALL:
            return "failed call";
        case STATUS_UNKNOWN_CODE:
            return "unknown call code";
        case STATUS_TOO_LARGE:
            return "too large";
        case STATUS_LIMIT_REACHED:
            return "limit reached";
        case STATUS_BAD_INTERFACE:
            return "bad interface";
        case STATUS_WOULD_BLOCK:
            return "would block";
        case STATUS_BUSY:
            return "busy";
        case STATUS_SERVICE_ERROR:
            return "service error";
        case STATUS_WRONG_STATE:
            return "wrong state";
    }
    // Any value that matches no case falls out of the switch and lands here, including negative or
    // made-up numbers.
    return "unknown status";
}

}  // namespace platform
