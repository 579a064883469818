// Status codes returned across the platform API.
//
// Every fallible operation returns a status_t: 0 for success, a negative named
// constant for a failure. The values are part of the wire protocol (a reply carries
// one), so they are never renumbered; new codes take new values.
#pragma once

#include <cstdint>

namespace platform {

using status_t = int32_t;

enum : status_t {
    STATUS_OK = 0,
    STATUS_NO_MEMORY = -1,          // an allocation or a kernel resource ran out
    STATUS_BAD_VALUE = -2,          // an argument or a decoded value is not acceptable
    STATUS_BAD_TYPE = -3,           // the next parcel item is of another type
    STATUS_NOT_ENOUGH_DATA = -4,    // a read past the end of a parcel
    STATUS_NAME_NOT_FOUND = -5,     // no service is registered under that name
    STATUS_PERMISSION_DENIED = -6,  // the caller may not do this
    STATUS_ALREADY_EXISTS = -7,     // the thing to create is there already
    STATUS_DEAD_OBJECT = -8,        // the peer is gone (also in the middle of a call)
    STATUS_TIMED_OUT = -9,          // no answer within the bound
    STATUS_FAILED_CALL = -10,       // the call could not be made or completed
    STATUS_UNKNOWN_CODE = -11,      // the object does not know this call code
    STATUS_TOO_LARGE = -12,         // a parcel or message beyond its limit
    STATUS_LIMIT_REACHED = -13,     // a per-uid or global quota is exhausted
    STATUS_BAD_INTERFACE = -14,     // the call's interface token names another interface
    STATUS_WOULD_BLOCK = -15,       // a non-blocking operation has to wait
    STATUS_BUSY = -16,              // the peer has as much waiting as it may; try again later
    // The service answered with an error of its own: its code and message are in
    // the reply (readServiceError), apart from every status of the platform's.
    STATUS_SERVICE_ERROR = -17,
    STATUS_WRONG_STATE = -18,  // not possible any more (or not yet) in this state
};

// A short lower-case text for diagnostics ("dead object", "timed out", ...).
// Never null; an unknown value gives "unknown status".
const char* statusText(status_t status);

}  // namespace platform
