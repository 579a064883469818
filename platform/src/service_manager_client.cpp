// The service manager as its clients see it: lookups, the listing and the
// connection to the manager itself.
//
// The manager is an ordinary object reached over a connection; every request is a
// call that starts with the manager's interface token. Nothing in a reply is
// trusted: a listing's count only bounds the loop, never an allocation. Library
// code prints nothing; failures come back as statuses (the forms with an out
// parameter), or as null or empty results (the short forms, built on them).
#include <errno.h>

#include <cstdlib>

#include "manager_codec.h"
#include "platform/host.h"
#include "platform/manager_protocol.h"
#include "registration_resolver.h"
#include "remote_object.h"
#include "unix_socket.h"
#include "wire_format.h"

namespace platform {
namespace {

// defaultServiceManager()'s bound on connecting and on the manager's first answer.
constexpr int32_t kDefaultConnectTimeoutMs = 2000;

// The one kind of ServiceManager: the manager's object over a connection.
class ConnectedManager final : public ServiceManager {
  public:
    explicit ConnectedManager(sp<IObject> object) : ServiceManager(std::move(object)) {}
};

}  // namespace

sp<IObject> ServiceManager::findService(const String16& name) {
    sp<IObject> found;
    return findService(name, &found) == STATUS_OK ? found : nullptr;
}

status_t ServiceManager::findService(const String16& name, sp<IObject>* out) {
    if (!mObject || out == nullptr)
        return STATUS_BAD_VALUE;
    // Whether the name is valid is the manager's to say: listed names are looked
    // up as they are.
    Parcel data;
    if (status_t status = manager_codec::writeFindRequest(&data, name); status != STATUS_OK)
        return status;
    Parcel reply;
    if (status_t status = mObject->invoke(kManagerFind, data, &reply); status != STATUS_OK)
        return status;
    manager_codec::FindReply found;
    if (manager_codec::readFindReply(reply, &found) != STATUS_OK)
        return STATUS_FAILED_CALL;  // the manager's answer cannot be read
    if (!found.found())
        return STATUS_NAME_NOT_FOUND;
    // A registration: connected on its first call. A connection: a manager that
    // connects at once.
    sp<IObject> object =
        found.generation
            ? adoptRegistration(mObject, name, *found.generation, std::move(*found.interfaceName))
            : adoptRemoteObject(std::move(found.connection),
                                found.interfaceName ? &*found.interfaceName : nullptr);
    if (!object)
        return STATUS_NO_MEMORY;
    *out = std::move(object);
    return STATUS_OK;
}

Vector<String16> ServiceManager::listServiceNames() {
    Vector<String16> names;
    return listServiceNames(&names) == STATUS_OK ? names : Vector<String16>();
}

status_t ServiceManager::listServiceNames(Vector<String16>* out) {
    if (!mObject || out == nullptr)
        return STATUS_BAD_VALUE;
    Parcel data;
    Parcel reply;
    if (status_t status = manager_codec::writeListRequest(&data); status != STATUS_OK)
        return status;
    if (status_t status = mObject->invoke(kManagerList, data, &reply); status != STATUS_OK)
        return status;
    Vector<String16> names;
    if (manager_codec::readListReply(reply, &names) != STATUS_OK)
        return STATUS_FAILED_CALL;
    *out = std::move(names);
    return STATUS_OK;
}

const char* serviceManagerPath() {
    const char* path = std::getenv(kServiceManagerEnv);
    return (path != nullptr && path[0] != '\0') ? path : kDefaultServiceManagerPath;
}

sp<ServiceManager> connectServiceManager(const char* path, int32_t timeoutMs) {
    sp<ServiceManager> manager;
    return connectServiceManager(path, timeoutMs, &manager) == STATUS_OK ? manager : nullptr;
}

status_t connectServiceManager(const char* path, int32_t timeoutMs, sp<ServiceManager>* out) {
    if (path == nullptr || out == nullptr)
        return STATUS_BAD_VALUE;
    const int64_t deadline = deadlineAfter(timeoutMs);
    UniqueFd connection;
    int error = 0;
    if (status_t status = connectUnix(path, deadline, &connection, &error); status != STATUS_OK) {
        if (error == EACCES || error == EPERM)
            return STATUS_PERMISSION_DENIED;
        if (error == ENOENT || error == ENOTDIR || error == ECONNREFUSED)
            return STATUS_DEAD_OBJECT;  // nothing listens there
        return status == STATUS_WOULD_BLOCK ? STATUS_TIMED_OUT : status;
    }
    sp<IObject> object = adoptRemoteObject(std::move(connection));
    if (!object)
        return STATUS_NO_MEMORY;
    // Only a peer that answers the interface query in time counts as a manager.
    Parcel data;
    Parcel reply;
    const int64_t left = deadline - monotonicMs();
    if (status_t status = object->invokeWithTimeout(INTERFACE_QUERY_CODE, data, &reply, 0,
                                                    static_cast<int32_t>(left > 0 ? left : 0));
        status != STATUS_OK) {
        return status;
    }
    *out = sp<ServiceManager>(new ConnectedManager(std::move(object)));
    return STATUS_OK;
}

sp<ServiceManager> defaultServiceManager() {
    return connectServiceManager(serviceManagerPath(), kDefaultConnectTimeoutMs);
}

status_t defaultServiceManager(sp<ServiceManager>* out) {
    return connectServiceManager(serviceManagerPath(), kDefaultConnectTimeoutMs, out);
}

const char* whyUnreachable(const char* path) {
    UniqueFd connection;
    int error = 0;
    if (path != nullptr && connectUnix(path, deadlineAfter(kDefaultConnectTimeoutMs), &connection,
                                       &error) == STATUS_OK) {
        return nullptr;
    }
    switch (error) {
        case 0:
            return "the path is empty or too long for a socket";
        case ENOENT:
        case ENOTDIR:
            return "no such file or directory (no manager runs there)";
        case ECONNREFUSED:
            return "connection refused (nothing listens there: no manager runs, or the file is not "
                   "its socket)";
        case EACCES:
        case EPERM:
            return "permission denied (this user may not open the socket or search its directory)";
        case EAGAIN:
            return "the manager has more new connections waiting than it takes (it is overloaded)";
        default:
            return "the connection failed";
    }
}

}  // namespace platform
