// Parcel reads and writes of object references, apart from the rest of the parcel
// because they need the remote-object code (and the transport behind it).
#include "platform/ipc.h"
#include "remote_object.h"

namespace platform {

status_t Parcel::writeStrongObject(const sp<IObject>& object) {
    if (object == nullptr)
        return writeObjectFd(UniqueFd());
    // Check the limits first, so that no connection is made for an item that cannot
    // be written.
    if (mSize + 4 > kParcelMaxBytes || mFds.size() >= kParcelMaxObjects)
        return STATUS_TOO_LARGE;
    UniqueFd connection;
    if (status_t status = object->openConnection(&connection); status != STATUS_OK) {
        return status;
    }
    if (!connection)
        return STATUS_FAILED_CALL;
    return writeObjectFd(std::move(connection));
}

status_t Parcel::takeStrongObject(sp<IObject>* out) const {
    UniqueFd connection;
    if (status_t status = takeObjectFd(&connection); status != STATUS_OK)
        return status;
    *out = connection ? adoptRemoteObject(std::move(connection)) : sp<IObject>();
    return STATUS_OK;
}

}  // namespace platform
