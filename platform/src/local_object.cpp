// LocalObject: the base of every service object, and its in-process call path.
//
// dispatch() is the one entry for a call, whoever made it: the host's workers for
// calls that came over a connection, invoke() for calls made in this process. It
// answers the interface query, refuses the platform's other reserved codes and calls
// without the right interface token, and hands the rest to onCall().
#include <unistd.h>

#include <utility>

#include "death_notices.h"
#include "platform/host.h"
#include "platform/interface.h"
#include "platform_codes.h"

namespace platform {

namespace {

// The caller of the call this thread is running, if any: a connection made for an
// object handed out in its reply is charged to that caller, not to nobody.
thread_local const CallerIdentity* tRunningFor = nullptr;

}  // namespace

LocalObject::LocalObject(const String16& interfaceName) : mInterfaceName(interfaceName) {}

status_t LocalObject::invoke(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    CallerIdentity self;
    self.pid = static_cast<int32_t>(::getpid());
    self.uid = ::getuid();
    self.gid = ::getgid();

    // The handler reads from the start, as it would a received parcel; the caller's
    // read position is given back afterwards.
    const size_t position = data.readPosition();
    data.setReadPosition(0);
    Parcel out;
    const status_t status = dispatch(code, data, &out, self, flags);
    data.setReadPosition(position);
    // A service's own error travels in the reply too, as it does from another process.
    if ((status == STATUS_OK || status == STATUS_SERVICE_ERROR) && reply != nullptr &&
        !(flags & FLAG_ONEWAY))
        *reply = std::move(out);
    return status;
}

status_t LocalObject::openConnection(UniqueFd* out) {
    // The loop keeps the object while it serves the connection: an object nobody
    // owns through an sp (on the stack, say) would be deleted when that goes.
    if (strongCount() == 0)
        return STATUS_BAD_VALUE;
    const CallerIdentity peer = tRunningFor != nullptr ? *tRunningFor : CallerIdentity{};
    return processLoopServices().serveNewConnection(sp<LocalObject>(this), peer, out);
}

status_t LocalObject::dispatch(uint32_t code, const Parcel& data, Parcel* reply,
                               const CallerIdentity& caller, uint32_t flags) {
    if (code == kDescribeCode)
        return describe(reply);
    if (auto answered =
            answerPlatformCodes(code, data, reply, mInterfaceName, wantsInterfaceToken())) {
        return *answered;
    }
    const CallerIdentity* outer = std::exchange(tRunningFor, &caller);
    const status_t status = (flags & FLAG_ONEWAY) != 0 ? onOneWayCall(code, data, caller)
                                                       : onCall(code, data, reply, caller);
    tRunningFor = outer;
    return status;
}

status_t LocalObject::onOneWayCall(uint32_t code, const Parcel& data,
                                   const CallerIdentity& caller) {
    Parcel dropped;
    return onCall(code, data, &dropped, caller);
}

}  // namespace platform

namespace platform {

status_t IObject::invokeWithTimeout(uint32_t code, const Parcel& data, Parcel* reply,
                                    uint32_t flags, int32_t timeoutMs) {
    (void)timeoutMs;
    return invoke(code, data, reply, flags);
}

// An object in this process lives as long as it is referenced: there is no death to
// tell of. Remote references override these.
status_t IObject::addDeathNotice(const sp<DeathNotice>& notice) {
    (void)notice;
    return STATUS_BAD_VALUE;
}

status_t IObject::cancelDeathNotice(const sp<DeathNotice>& notice) {
    (void)notice;
    return STATUS_NAME_NOT_FOUND;
}

}  // namespace platform
