// The calls that generated clients and services make through the platform: a typed
// call with its options, the describe call, and the few items a Parcel does not
// write or check by itself.
#include <fcntl.h>

#include <cerrno>

#include "platform/interface.h"

namespace platform {

// Uses the timed call only for a positive timeout, with flags 0; the interface name is read from
// the reply only when the call itself returned STATUS_OK, so a failed call leaves `out` as it was.
status_t describeInterface(IObject& object, String16* out, int32_t timeoutMs) {
    Parcel data;
    Parcel reply;
    status_t status = timeoutMs > 0
                          ? object.invokeWithTimeout(kDescribeCode, data, &reply, 0, timeoutMs)
                          : object.invoke(kDescribeCode, data, &reply);
    if (status == STATUS_OK)
        status = reply.readString16(out);
    return status;
}

status_t invokeTyped(IObject* object, uint32_t code, const Parcel& data, Parcel* reply,
                     uint32_t flags, const CallOptions& options) {
    // A null object is reported as STATUS_DEAD_OBJECT, the same status a call to a gone peer would
    // give.
    if (object == nullptr)
        return STATUS_DEAD_OBJECT;
    const status_t status = options.timeoutMs > 0 ? object->invokeWithTimeout(
                                                        code, data, reply, flags, options.timeoutMs)
                                                  : object->invoke(code, data, reply, flags);
    // On a service error the reply is decoded into options.error; if that decoding fails, the
    // error is reset to a default ServiceError so the caller never sees a half-read one.
    if (status == STATUS_SERVICE_ERROR && options.error != nullptr && reply != nullptr &&
        readServiceError(*reply, options.error) != STATUS_OK) {
        *options.error = ServiceError{};
    }
    return status;
}

status_t writeFdCopy(Parcel* parcel, const UniqueFd& fd) {
    if (!fd)
        return STATUS_BAD_VALUE;
    // The parcel gets a close-on-exec duplicate and the caller keeps its own fd; EBADF means `fd`
    // was not open, and any other failure, such as running out of descriptors, is reported as
    // STATUS_NO_MEMORY.
    UniqueFd copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy)
        return errno == EBADF ? STATUS_BAD_VALUE : STATUS_NO_MEMORY;
    return parcel->writeFileDescriptor(std::move(copy));
}

status_t writeOptionalString(Parcel* parcel, const std::optional<String16>& text) {
    // With no string, -1 is written in its place.
    return text ? parcel->writeString16(*text) : parcel->writeInt32(-1);
}

status_t readOptionalString(const Parcel& parcel, std::optional<String16>* out) {
    String16 text;
    bool isNull = false;
    // `out` is changed only on success; a null string resets it and an empty string sets it to
    // empty.
    const status_t status = parcel.readString16OrNull(&text, &isNull);
    if (status == STATUS_OK) {
        if (isNull)
            out->reset();
        else
            *out = std::move(text);
    }
    return status;
}

status_t readObjectReference(const Parcel& parcel, bool nullable, sp<IObject>* out) {
    const size_t position = parcel.readPosition();
    if (status_t status = parcel.takeStrongObject(out); status != STATUS_OK)
        return status;
    // A refused null rewinds the read position, so the parcel is left as it was before the call;
    // with `nullable` a null is STATUS_OK and `*out` is null.
    if (!*out && !nullable) {
        parcel.setReadPosition(position);
        return STATUS_BAD_VALUE;
    }
    return STATUS_OK;
}

status_t expectEnd(const Parcel& parcel) {
    // Both must hold: no item is left to read, and every byte of the parcel is valid.
    return parcel.peekItem() == ParcelItem::None ? expectNoMalformedTail(parcel) : STATUS_BAD_VALUE;
}

status_t expectNoMalformedTail(const Parcel& parcel) {
    return parcel.validSize() == parcel.dataSize() ? STATUS_OK : STATUS_BAD_VALUE;
}

// The whole reply is moved into `out`, so `reply` is left moved-from.
status_t takeRemainingItems(Parcel* reply, Parcel* out) {
    if (out == nullptr)
        return STATUS_BAD_VALUE;
    *out = std::move(*reply);
    return STATUS_OK;
}

status_t writeDefinition(Parcel* reply, const char* text) {
    if (reply == nullptr)
        return STATUS_OK;  // asked one-way: nobody reads the answer
    return reply->writeString16(String16(text));
}

}  // namespace platform
