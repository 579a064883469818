// A service's own error in a reply: i32 code (1 and up), then s16 message.
#include <algorithm>

#include "platform/ipc.h"

namespace platform {

status_t writeServiceError(Parcel* reply, int32_t code, const String16& message) {
    if (reply == nullptr || code < 1)
        return STATUS_BAD_VALUE;
    Parcel error;
    const size_t units = std::min(message.size(), kMaxServiceErrorUnits);
    status_t status = error.writeInt32(code);
    if (status == STATUS_OK)
        status = error.writeString16(String16(message.data(), units));
    if (status != STATUS_OK)
        return status;
    *reply = std::move(error);
    return STATUS_SERVICE_ERROR;
}

status_t readServiceError(const Parcel& reply, ServiceError* out) {
    if (out == nullptr)
        return STATUS_BAD_VALUE;
    // The error is the whole reply: read from its start, leaving the position as it was.
    const size_t position = reply.readPosition();
    reply.setReadPosition(0);
    ServiceError error;
    const bool read = reply.readInt32(&error.code) == STATUS_OK && error.code >= 1 &&
                      reply.readString16(&error.message) == STATUS_OK &&
                      error.message.size() <= kMaxServiceErrorUnits;
    reply.setReadPosition(position);
    if (!read)
        return STATUS_BAD_VALUE;
    *out = std::move(error);
    return STATUS_OK;
}

}  // namespace platform
