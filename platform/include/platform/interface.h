// What code generated from an interface definition (orvex-ifgen, *.ovi) builds on:
// the options of one typed call, the context a typed method runs in, and the
// reserved call that asks a generated service for its definition. Hand-written
// code may use them too.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host.h"
#include "platform/ipc.h"

namespace platform {

// Longest definition text a service answers with, in UTF-16 units: well inside a
// parcel.
constexpr size_t kMaxDefinitionUnits = 256u << 10;

// The definition text of the interface `object` answers (kDescribeCode), in *out.
// STATUS_UNKNOWN_CODE when the object was not generated from a definition (or was
// built before services described themselves); the call's failure otherwise.
[[nodiscard]] status_t describeInterface(IObject& object, String16* out, int32_t timeoutMs = 0);

// How one typed call is made. The default: bounded by callTimeoutMs(), the
// service's own error not kept.
struct CallOptions {
    // Bound on the whole call in milliseconds; 0 or below: callTimeoutMs().
    int32_t timeoutMs = 0;
    // When the call fails with STATUS_SERVICE_ERROR: the service's error, its
    // code one of the interface's errors.
    ServiceError* error = nullptr;
};

// Sends a typed call: one-way when `flags` holds FLAG_ONEWAY (reply unused), with
// `options`' bound, and the service's error read into options.error. A null
// `object` fails with STATUS_DEAD_OBJECT, like a reference whose peer is gone.
[[nodiscard]] status_t invokeTyped(IObject* object, uint32_t code, const Parcel& data,
                                   Parcel* reply, uint32_t flags, const CallOptions& options);

// What a typed method of a generated service is given besides its arguments: who
// is calling, and the way to answer with an error of the interface's own.
class ServiceCall {
  public:
    explicit ServiceCall(const CallerIdentity& caller, bool oneWay = false)
        : mCaller(caller), mOneWay(oneWay) {}

    const CallerIdentity& caller() const { return mCaller; }
    // Whether the call was sent one-way: nobody waits for it, so its results and
    // its status go nowhere (dropped without a word).
    bool oneWay() const { return mOneWay; }

    // Keeps the error for the reply and returns STATUS_SERVICE_ERROR, so that
    // `return call.fail(ICounter::TOO_MANY_LISTENERS, "...");` answers with it.
    [[nodiscard]] status_t fail(int32_t code, const String16& message) {
        mError.code = code;
        mError.message = message;
        return STATUS_SERVICE_ERROR;
    }
    // The same with a UTF-8 message.
    [[nodiscard]] status_t fail(int32_t code, const char* message) {
        return fail(code, String16(message));
    }
    const ServiceError& error() const { return mError; }

  private:
    const CallerIdentity& mCaller;
    bool mOneWay;
    ServiceError mError;
};

// Reading and writing the items generated code needs beyond the Parcel's own.

// An fd the caller keeps: the parcel gets its own descriptor of the same file.
[[nodiscard]] status_t writeFdCopy(Parcel* parcel, const UniqueFd& fd);
// A string that may be absent: absent travels as the Int32 -1, as
// readString16OrNull() reads it.
[[nodiscard]] status_t writeOptionalString(Parcel* parcel, const std::optional<String16>& text);
[[nodiscard]] status_t readOptionalString(const Parcel& parcel, std::optional<String16>* out);
// An object reference, or null when `nullable` (STATUS_BAD_VALUE otherwise).
[[nodiscard]] status_t readObjectReference(const Parcel& parcel, bool nullable, sp<IObject>* out);
// Ends the reading of a call's arguments: STATUS_BAD_VALUE when items are left
// that the interface does not have, or a tail that does not decode.
[[nodiscard]] status_t expectEnd(const Parcel& parcel);
// For a method that takes the rest of a call's items as they come: STATUS_BAD_VALUE
// when the parcel ends in a tail that does not decode (those are no items).
[[nodiscard]] status_t expectNoMalformedTail(const Parcel& parcel);
// Gives the caller the rest of a reply's items: *out becomes `reply`, to be read on
// from where its reading stopped.
[[nodiscard]] status_t takeRemainingItems(Parcel* reply, Parcel* out);
// Answers kDescribeCode with `text` (UTF-8).
[[nodiscard]] status_t writeDefinition(Parcel* reply, const char* text);

}  // namespace platform
