// The call codes every object answers the same way.
#include "platform_codes.h"

namespace platform {

// Runs the steps every object takes before its own handler, returning the status when the call
// ends here and nullopt when the handler should run it.
std::optional<status_t> answerPlatformCodes(uint32_t code, const Parcel& data, Parcel* reply,
                                            const String16& interfaceName, bool wantsToken) {
    // Checked before the token test, so an interface query is answered even when its data carries
    // no token.
    if (code == INTERFACE_QUERY_CODE)
        return reply->writeString16(interfaceName);
    if (code >= kFirstReservedCode && code <= kLastReservedCode)
        return STATUS_UNKNOWN_CODE;
    if (wantsToken) {
        String16 token;
        if (data.readInterfaceToken(&token) != STATUS_OK || token != interfaceName)
            return STATUS_BAD_INTERFACE;
    }
    return std::nullopt;
}

}  // namespace platform
