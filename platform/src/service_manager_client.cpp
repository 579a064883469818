// The service manager as its clients see it: lookups, the listing, registration and
// the connection to the manager itself.
//
// The manager is an ordinary object reached over a connection; every request is a
// call that starts with the manager's interface token. Nothing in a reply is
// trusted: a listing's count only bounds the loop, never an allocation. Library
// code prints nothing; failures come back as null or empty results.
#include <errno.h>

#include <cstdlib>

#include "manager_codec.h"
#include "platform/host.h"
#include "platform/manager_protocol.h"
#include "registration_resolver.h"
#include "remote_object.h"
#include "service_host_internal.h"
#include "unix_socket.h"
#include "wire_format.h"

namespace platform {
namespace {

// defaultServiceManager()'s bound on connecting and on the manager's first answer.
constexpr int32_t kDefaultConnectTimeoutMs = 2000;

}  // namespace

sp<IObject> ServiceManager::findService(const String16& name) {
    if (!mObject)
        return nullptr;
    Parcel data;
    if (manager_codec::writeFindRequest(&data, name) != STATUS_OK)
        return nullptr;
    Parcel reply;
    manager_codec::FindReply found;
    if (mObject->invoke(kManagerFind, data, &reply) != STATUS_OK ||
        manager_codec::readFindReply(reply, &found) != STATUS_OK) {
        return nullptr;
    }
    // A registration: connected on its first call. A connection: a manager that
    // connects at once.
    if (found.generation)
        return adoptRegistration(mObject, name, *found.generation, std::move(*found.interfaceName));
    return adoptRemoteObject(std::move(found.connection),
                             found.interfaceName ? &*found.interfaceName : nullptr);
}

Vector<String16> ServiceManager::listServiceNames() {
    Vector<String16> names;
    if (!mObject)
        return names;
    Parcel data;
    Parcel reply;
    if (manager_codec::writeListRequest(&data) != STATUS_OK ||
        mObject->invoke(kManagerList, data, &reply) != STATUS_OK ||
        manager_codec::readListReply(reply, &names) != STATUS_OK) {
        return Vector<String16>();
    }
    return names;
}

status_t ServiceManager::addService(const String16& name, const sp<IObject>& object) {
    if (!mObject || !object)
        return STATUS_BAD_VALUE;
    if (!object->isRemote()) {
        // The host's registrar keeps a local object registered, here and, after a
        // restart, at this manager's path.
        return registerLocalObject(name, sp<LocalObject>(static_cast<LocalObject*>(object.get())),
                                   *mObject, mPath);
    }
    // A reference to an object in another process: its interface name first, then
    // a connection of its own. (The manager takes only a connection the registering
    // process made itself, so this registers only what this process serves.)
    Parcel query;
    Parcel answer;
    String16 interfaceName;
    status_t status = object->invoke(INTERFACE_QUERY_CODE, query, &answer);
    if (status == STATUS_OK)
        status = answer.readString16(&interfaceName);
    UniqueFd connection;
    if (status == STATUS_OK)
        status = object->openConnection(&connection);
    if (status != STATUS_OK)
        return status;
    Parcel data;
    status = manager_codec::writeAddRequest(&data, name, std::move(connection), interfaceName);
    if (status != STATUS_OK)
        return status;
    Parcel reply;
    return mObject->invoke(kManagerAdd, data, &reply);
}

const char* serviceManagerPath() {
    const char* path = std::getenv(kServiceManagerEnv);
    return (path != nullptr && path[0] != '\0') ? path : kDefaultServiceManagerPath;
}

sp<ServiceManager> connectServiceManager(const char* path, int32_t timeoutMs) {
    const int64_t deadline = deadlineAfter(timeoutMs);
    UniqueFd connection;
    if (path == nullptr || connectUnix(path, deadline, &connection) != STATUS_OK)
        return nullptr;
    sp<IObject> object = adoptRemoteObject(std::move(connection));
    if (!object)
        return nullptr;
    // Only a peer that answers the interface query in time counts as a manager.
    Parcel data;
    Parcel reply;
    const int64_t left = deadline - monotonicMs();
    if (object->invokeWithTimeout(INTERFACE_QUERY_CODE, data, &reply, 0,
                                  static_cast<int32_t>(left > 0 ? left : 0)) != STATUS_OK) {
        return nullptr;
    }
    return sp<ServiceManager>::make(std::move(object), std::string(path));
}

sp<ServiceManager> defaultServiceManager() {
    return connectServiceManager(serviceManagerPath(), kDefaultConnectTimeoutMs);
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
