// A client of the service manager that speaks the wire protocol itself.
#include "raw_client.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

namespace orvex::test {

using namespace platform;

// Paths that leave no room for the terminating NUL in sun_path are refused. The zero-initialised
// address supplies that NUL.
UniqueFd connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return UniqueFd();
    std::memcpy(address.sun_path, path.data(), path.size());
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd ||
        connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return UniqueFd();
    }
    return fd;
}

// The token write's status is ignored. Tests that need a broken token build their own parcel.
Parcel managerCall() {
    Parcel data;
    (void)data.writeInterfaceToken(String16(kServiceManagerInterface));
    return data;
}

// Each message takes the next call id, so call() can match its reply. The send deadline is 5 s
// from now.
status_t RawClient::send(uint32_t code, const Parcel& data, uint32_t flags) {
    wire::Header header;
    header.kind = wire::kKindCall;
    header.code = code;
    header.flags = flags;
    header.callId = mNextCallId++;
    return wire::sendMessage(mFd.get(), header, data, wire::monotonicMs() + 5000);
}

status_t RawClient::call(uint32_t code, const Parcel& data, Parcel* reply, int timeoutMs) {
    // Records the id before send(), because send() advances mNextCallId.
    uint32_t callId = mNextCallId;
    status_t status = send(code, data);
    if (status != STATUS_OK)
        return status;
    // One deadline covers all the reads, so skipped messages cannot extend the wait.
    int64_t deadline = wire::monotonicMs() + timeoutMs;
    for (;;) {
        status = wire::readMessage(mFd.get(), &mReader, deadline);
        if (status != STATUS_OK)
            return status;
        wire::Message message = mReader.take();
        // Replies to earlier calls sent with send() are skipped.
        if (message.header.kind != wire::kKindReply || message.header.callId != callId)
            continue;
        if (message.status != STATUS_OK)
            return message.status;
        *reply = std::move(message.data);
        // The reply header's code carries the manager's status for the call.
        return static_cast<status_t>(message.header.code);
    }
}

status_t RawClient::add(const String16& name, UniqueFd* hostEnd) {
    int ends[2];
    // A socketpair failure is reported as STATUS_NO_MEMORY.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return STATUS_NO_MEMORY;
    UniqueFd mine(ends[0]);
    Parcel data = managerCall();
    (void)data.writeString16(name);
    (void)data.writeObjectFd(UniqueFd(ends[1]));
    Parcel reply;
    status_t status = call(kManagerAdd, data, &reply);
    if (status == STATUS_OK)
        *hostEnd = std::move(mine);
    return status;
}

status_t RawClient::find(const std::string& name, UniqueFd* connection) {
    Parcel data = managerCall();
    (void)data.writeString16(String16(name.c_str()));
    Parcel reply;
    status_t status = call(kManagerFind, data, &reply);
    if (status != STATUS_OK)
        return status;
    return reply.readObjectFd(connection);
}

std::vector<std::string> RawClient::list(status_t* status) {
    Parcel reply;
    status_t result = call(kManagerList, managerCall(), &reply);
    int32_t count = 0;
    std::vector<std::string> names;
    if (result == STATUS_OK)
        result = reply.readInt32(&count);
    // Stops at the first read failure. A negative count gives an empty list with STATUS_OK.
    for (int32_t i = 0; result == STATUS_OK && i < count; ++i) {
        String16 name;
        result = reply.readString16(&name);
        names.push_back(utf8Of(name).c_str());
    }
    if (status != nullptr)
        *status = result;
    // Any failure discards the names already read, so a partial list is never returned.
    if (result != STATUS_OK)
        names.clear();
    return names;
}

}  // namespace orvex::test
