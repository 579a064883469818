// The raw peer: wire framing by hand, manager messages through the manager codec.
#include "raw_peer.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

#include "manager_codec.h"
#include "platform/manager_protocol.h"
#include "waits.h"

namespace orvex::test {

using namespace platform;

namespace {

// The address of `name` and its length; 0 when the name does not fit.
socklen_t addressOf(const std::string& name, sockaddr_un* address) {
    *address = sockaddr_un{};
    // The family is set before the size check, so a rejected name still leaves a zeroed AF_UNIX
    // address. A name must leave at least one byte of sun_path free: a name of exactly
    // sizeof(sun_path) bytes returns 0, as does an empty one.
    address->sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof(address->sun_path))
        return 0;
    std::memcpy(address->sun_path, name.data(), name.size());
    // A path name keeps the terminating zero from the zeroed struct and is passed with the whole
    // struct's size.
    if (name[0] != '@')
        return sizeof(*address);
    // For an abstract name the '@' becomes a leading zero byte, and the length counts only the
    // copied bytes, because every byte up to the length belongs to an abstract name. For example,
    // "@mgr" gives offsetof(sun_path) + 4, naming "\0mgr".
    address->sun_path[0] = '\0';
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
}

}  // namespace

UniqueFd connectUnix(const std::string& path) {
    sockaddr_un address;
    socklen_t length = addressOf(path, &address);
    // The socket is created even when the name was rejected; returning an empty UniqueFd then
    // closes it. A failed socket() yields an invalid fd, and connect on it fails the same way.
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (length == 0 || connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return UniqueFd();
    return fd;
}

UniqueFd bindUnix(const std::string& name, int type) {
    sockaddr_un address;
    socklen_t length = addressOf(name, &address);
    UniqueFd fd(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    // `type` may be SOCK_STREAM or another AF_UNIX type; close-on-exec is always added.
    if (length == 0 || bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return UniqueFd();
    return fd;
}

RawPeer::RawPeer(const std::string& path, int retryMs) {
    waitUntil(
        [&] {
            // Each attempt replaces mFd, which closes the socket of the failed attempt before.
            // When no attempt connects, mFd stays invalid and connected() reports false.
            mFd = connectUnix(path);
            return connected();
        },
        retryMs);
}

Parcel managerRequest() {
    Parcel data;
    (void)manager_codec::writeRequestToken(&data);
    return data;
}

status_t sendFramed(int fd, uint32_t kind, uint32_t code, uint32_t callId, const Parcel& data,
                    uint32_t flags) {
    wire::Header header;
    header.kind = kind;
    header.code = code;
    header.flags = flags;
    header.callId = callId;
    // Every frame gets a deadline 10 s after now on the monotonic clock, independent of the
    // caller's read timeouts.
    return wire::sendMessage(fd, header, data, monotonicMs() + 10000);
}

status_t RawPeer::send(uint32_t code, const Parcel& data, uint32_t flags) {
    // Post-increment: the frame carries the current mNextCallId, which call() reads beforehand to
    // match the reply.
    return sendMessage(wire::kKindCall, code, mNextCallId++, data, flags);
}

status_t RawPeer::read(wire::Message* message, int timeoutMs) {
    // A negative timeout becomes deadline -1, meaning no bound; 0 means a deadline of now.
    const int64_t deadline = timeoutMs < 0 ? -1 : monotonicMs() + timeoutMs;
    // mReader is a member, so its state carries over from one read to the next; take() is only
    // called once a whole message is in.
    status_t status = wire::readMessage(mFd.get(), &mReader, deadline);
    if (status == STATUS_OK)
        *message = mReader.take();
    return status;
}

status_t RawPeer::call(uint32_t code, const Parcel& data, Parcel* reply, int timeoutMs) {
    // The id is captured before send() increments it, so it names this call.
    const uint32_t callId = mNextCallId;
    status_t status = send(code, data);
    // A failed send skips the loop, and its status is returned.
    for (wire::Message message; status == STATUS_OK;) {
        status = read(&message, timeoutMs);
        if (status != STATUS_OK)
            break;
        // Incoming calls and replies to earlier calls are dropped. Each read gets the full timeout
        // again, so stray messages can stretch the total wait.
        if (message.header.kind != wire::kKindReply || message.header.callId != callId)
            continue;
        if (message.status != STATUS_OK)
            return message.status;
        if (reply != nullptr)
            *reply = std::move(message.data);
        return static_cast<status_t>(message.header.code);
    }
    return status;
}

bool RawPeer::answersQuery(int timeoutMs) {
    // Checking connected() first avoids sending on an invalid fd.
    return connected() && call(INTERFACE_QUERY_CODE, Parcel(), nullptr, timeoutMs) == STATUS_OK;
}

status_t RawPeer::add(const String16& name, UniqueFd* hostEnd, const String16* interfaceName,
                      bool replace) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return STATUS_NO_MEMORY;
    // The host end is owned by *hostEnd before encoding, so it is closed properly even when
    // encoding fails; ends[1] travels to the manager.
    hostEnd->reset(ends[0]);
    Parcel data;
    static const String16 kDefaultInterface(kRawInterface);
    status_t status =
        manager_codec::writeAddRequest(&data, name, UniqueFd(ends[1]),
                                       interfaceName ? *interfaceName : kDefaultInterface, replace);
    // Only the reply's status matters; ADD's reply parcel is not read.
    return status == STATUS_OK ? call(kManagerAdd, data) : status;
}

status_t RawPeer::find(const std::string& name, UniqueFd* connection) {
    Parcel data;
    Parcel reply;
    // The name is converted through c_str(), so it stops at its first zero byte.
    status_t status = manager_codec::writeFindRequest(&data, String16(name.c_str()));
    if (status == STATUS_OK)
        status = call(kManagerFind, data, &reply);
    manager_codec::FindReply found;
    if (status == STATUS_OK)
        status = manager_codec::readFindReply(reply, &found);
    // A reply with a generation needs a second call, CONNECT, to get a connection. Without one,
    // the reply's own connection is used, which is invalid when the name is not found.
    if (status == STATUS_OK && found.generation)
        return connect(name, *found.generation, connection);
    if (status == STATUS_OK)
        *connection = std::move(found.connection);
    return status;
}

status_t RawPeer::connect(const std::string& name, uint64_t generation, UniqueFd* connection) {
    Parcel data;
    Parcel reply;
    status_t status = manager_codec::writeConnectRequest(&data, String16(name.c_str()), generation);
    if (status == STATUS_OK)
        status = call(kManagerConnect, data, &reply);
    return status == STATUS_OK ? manager_codec::readConnectReply(reply, connection) : status;
}

std::vector<std::string> RawPeer::list(status_t* status) {
    Parcel data;
    Parcel reply;
    Vector<String16> names;
    status_t result = manager_codec::writeListRequest(&data);
    if (result == STATUS_OK)
        result = call(kManagerList, data, &reply);
    if (result == STATUS_OK)
        result = manager_codec::readListReply(reply, &names);
    // names stays empty when any step fails, so the returned vector is empty too.
    if (status != nullptr)
        *status = result;
    std::vector<std::string> text;
    for (const String16& name : names)
        text.push_back(utf8Of(name).c_str());
    return text;
}

}  // namespace orvex::test
