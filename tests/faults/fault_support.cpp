// Raw connections and survival checks for the fault scenarios (see fault_support.h).
#include "fault_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "echo_service.h"
#include "platform/manager_protocol.h"

namespace orvex::test::faults {

using namespace platform;

// Returns an empty fd when the path leaves no room for the terminating NUL in sun_path, or when
// socket or connect fails; a socket that failed to connect closes with `fd`.
UniqueFd connectUnix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return UniqueFd();
    std::memcpy(address.sun_path, path.data(), path.size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return UniqueFd();
    return fd;
}

// Words go out in wire order (kind, code, flags, callId, dataSize, fdCount), which is not the
// parameter order, each little-endian. A dataSize of 0x100 gives bytes 16..19 as 00 01 00 00.
// Nothing is checked, so scenarios can frame headers that frameHeader would refuse.
std::string headerBytes(uint32_t kind, uint32_t code, uint32_t callId, uint32_t dataSize,
                        uint32_t fdCount, uint32_t flags) {
    std::string out;
    for (uint32_t word : {kind, code, flags, callId, dataSize, fdCount}) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(word >> (8 * i)));
    }
    return out;
}

// Only the parcel's data bytes are copied; its object fds are not carried.
std::string parcelBytes(const Parcel& parcel) {
    return std::string(reinterpret_cast<const char*>(parcel.data()), parcel.dataSize());
}

// A null name gives a parcel holding only the interface token.
Parcel managerData(const char* name) {
    Parcel data;
    (void)data.writeInterfaceToken(String16(kServiceManagerInterface));
    if (name != nullptr)
        (void)data.writeString16(String16(name));
    return data;
}

// The fds go with the first sendmsg only, matching how the transport ties fds to a message's first
// byte. Empty `bytes` makes exactly one zero-length send, which can still carry fds. Sends block,
// and a send that writes nothing fails the call.
bool sendRaw(int fd, const std::string& bytes, const std::vector<int>& fds) {
    size_t sent = 0;
    while (sent < bytes.size() || (bytes.empty() && sent == 0)) {
        iovec part{const_cast<char*>(bytes.data()) + sent, bytes.size() - sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        std::vector<uint8_t> control;
        if (sent == 0 && !fds.empty()) {
            control.resize(CMSG_SPACE(sizeof(int) * fds.size()));
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
        }
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 && !bytes.empty())
            return false;
        if (bytes.empty())
            return n >= 0;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Each chunk is its own send without fds, so a 24-byte header with chunk 5 goes as 5, 5, 5, 5 and
// 4 bytes.
bool sendInChunks(int fd, const std::string& bytes, size_t chunk) {
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        if (!sendRaw(fd, bytes.substr(at, chunk)))
            return false;
    }
    return true;
}

// `reader` is kept by the caller, so bytes read ahead past this message stay buffered for the next
// call.
status_t readReply(int fd, wire::MessageReader* reader, wire::Message* message, int timeoutMs) {
    status_t status = wire::readMessage(fd, reader, wire::monotonicMs() + timeoutMs);
    if (status != STATUS_OK)
        return status;
    *message = reader->take();
    return STATUS_OK;
}

// Call ids are process-wide and start at 1001. Calls from the peer and replies to other ids are
// skipped. A reply that failed framing returns its reader status; otherwise the reply's code is
// the result, and `reply` is filled only in that case.
status_t callRaw(int fd, uint32_t code, const Parcel& data, Parcel* reply, int timeoutMs) {
    static uint32_t nextCallId = 1000;
    wire::Header header;
    header.kind = wire::kKindCall;
    header.code = code;
    header.callId = ++nextCallId;
    status_t status = wire::sendMessage(fd, header, data, wire::monotonicMs() + timeoutMs);
    if (status != STATUS_OK)
        return status;
    // Local to this call: anything read ahead after the matching reply is dropped with it.
    wire::MessageReader reader;
    for (;;) {
        wire::Message message;
        status = readReply(fd, &reader, &message, timeoutMs);
        if (status != STATUS_OK)
            return status;
        if (message.header.kind != wire::kKindReply || message.header.callId != header.callId)
            continue;
        if (message.status != STATUS_OK)
            return message.status;
        if (reply != nullptr)
            *reply = std::move(message.data);
        return static_cast<status_t>(message.header.code);
    }
}

// True on end of stream or a read error other than EAGAIN or EINTR. Data the peer sends is read
// and discarded while waiting; false once the deadline passes.
bool peerCloses(int fd, int timeoutMs) {
    int64_t deadline = wire::monotonicMs() + timeoutMs;
    char buffer[4096];
    for (;;) {
        int64_t left = deadline - wire::monotonicMs();
        if (left <= 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0)
            continue;
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
}

// The manager connection is opened for this lookup alone and closes on return; only the fd from
// the reply is kept.
UniqueFd findRaw(const std::string& managerSocket, const std::string& name) {
    UniqueFd manager = connectUnix(managerSocket);
    if (!manager)
        return UniqueFd();
    Parcel reply;
    if (callRaw(manager.get(), kManagerFind, managerData(name.c_str()), &reply) != STATUS_OK)
        return UniqueFd();
    UniqueFd connection;
    if (reply.readObjectFd(&connection) != STATUS_OK)
        return UniqueFd();
    return connection;
}

// Served means the invoke succeeds and the same value comes back.
bool echoServed(const TestPlatform& platform, int32_t value) {
    sp<ServiceManager> manager = platform.manager();
    if (!manager)
        return false;
    sp<IObject> echo = manager->findService(String16("echo"));
    if (!echo)
        return false;
    Parcel data;
    (void)data.writeInterfaceToken(String16(demo::kEchoInterface));
    (void)data.writeInt32(value);
    Parcel reply;
    int32_t back = 0;
    return echo->invoke(demo::kEchoCode, data, &reply) == STATUS_OK &&
           reply.readInt32(&back) == STATUS_OK && back == value;
}

// `seen` gets the last count observed even on timeout, so a failure message can report it.
bool fdCountReturnsTo(pid_t pid, int expected, int* seen, int timeoutMs) {
    int last = -1;
    bool ok = waitUntil(
        [&] {
            last = openFdCount(pid);
            return last == expected;
        },
        timeoutMs);
    if (seen != nullptr)
        *seen = last;
    return ok;
}

// `last` starts at -2 so the first reading never counts as stable; the count must stay unchanged
// for 20 further polls and be positive, else -1 on timeout.
int settledFdCount(pid_t pid, int timeoutMs) {
    int last = -2;
    int stableRounds = 0;
    bool settled = waitUntil(
        [&] {
            int now = openFdCount(pid);
            stableRounds = now == last ? stableRounds + 1 : 0;
            last = now;
            return stableRounds >= 20 && now > 0;
        },
        timeoutMs);
    return settled ? last : -1;
}

std::vector<UniqueFd> openDevNull(size_t count) {
    std::vector<UniqueFd> fds;
    for (size_t i = 0; i < count; ++i)
        fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return fds;
}

std::vector<int> rawFds(const std::vector<UniqueFd>& fds) {
    std::vector<int> out;
    for (const UniqueFd& fd : fds)
        out.push_back(fd.get());
    return out;
}

// VmHWM is peak resident memory; stol skips the spaces after the six-character prefix and stops
// before " kB". -1 when the line is absent or the file cannot be read.
long peakRssKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace orvex::test::faults
