// A raw peer: a connection that speaks the wire itself, with no client library in
// between, so a test can send exactly what it means (wrong tokens, one-way calls,
// stray replies) and play either side of a call. The manager's messages are
// written and read with the manager codec.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ipc.h"
#include "wire.h"

namespace orvex::test {

// Connects to the AF_UNIX socket at `path` (blocking, close-on-exec); invalid on failure.
platform::UniqueFd connectUnix(const std::string& path);
// A socket of `type` bound to `name` (a leading '@' makes it abstract), not yet
// listening; invalid on failure.
platform::UniqueFd bindUnix(const std::string& name, int type = SOCK_STREAM);

// Sends one framed message on `fd` as the library frames it (10 s at most).
platform::status_t sendFramed(int fd, uint32_t kind, uint32_t code, uint32_t callId,
                              const platform::Parcel& data, uint32_t flags = 0);

// The interface name RawPeer::add registers with unless told another.
constexpr const char* kRawInterface = "orvex.test.IRaw";

class RawPeer {
  public:
    RawPeer() = default;
    // Connects to `path`, retrying for up to retryMs while nothing listens there.
    explicit RawPeer(const std::string& path, int retryMs = 0);
    explicit RawPeer(platform::UniqueFd fd) : mFd(std::move(fd)) {}

    bool connected() const { return static_cast<bool>(mFd); }
    int fd() const { return mFd.get(); }
    void close() { mFd.reset(); }

    platform::status_t sendMessage(uint32_t kind, uint32_t code, uint32_t callId,
                                   const platform::Parcel& data, uint32_t flags = 0) {
        return sendFramed(fd(), kind, code, callId, data, flags);
    }
    // Sends a call with the next call id, without waiting for anything.
    platform::status_t send(uint32_t code, const platform::Parcel& data, uint32_t flags = 0);
    // Reads the next message (up to timeoutMs, -1 for no bound): STATUS_OK, or the
    // transport's failure (STATUS_DEAD_OBJECT when the peer closed, STATUS_TIMED_OUT).
    platform::status_t read(platform::wire::Message* message, int timeoutMs = 5000);
    // Sends a call and reads its reply, skipping replies to earlier calls. The
    // reply's status, or the transport's; *reply filled on STATUS_OK when given.
    platform::status_t call(uint32_t code, const platform::Parcel& data,
                            platform::Parcel* reply = nullptr, int timeoutMs = 5000);
    // Whether the peer answers the interface query.
    bool answersQuery(int timeoutMs = 5000);

    // The manager's calls. ADD `name` with a fresh socketpair; *hostEnd is the host's
    // end of the registration connection (the manager holds the other end while it
    // keeps the registration). The interface name is kRawInterface unless given.
    platform::status_t add(const platform::String16& name, platform::UniqueFd* hostEnd,
                           const platform::String16* interfaceName = nullptr, bool replace = false);
    platform::status_t add(const std::string& name, platform::UniqueFd* hostEnd,
                           bool replace = false) {
        return add(platform::String16(name.c_str()), hostEnd, nullptr, replace);
    }
    // FIND, then CONNECT when the name is found: STATUS_OK with *connection the
    // client's end (invalid when not found), or the failure of either.
    platform::status_t find(const std::string& name, platform::UniqueFd* connection);
    // CONNECT to the registration of `name` with `generation`.
    platform::status_t connect(const std::string& name, uint64_t generation,
                               platform::UniqueFd* connection);
    // LIST: the names, or an empty vector with *status set to the failure.
    std::vector<std::string> list(platform::status_t* status = nullptr);

  private:
    platform::UniqueFd mFd;
    platform::wire::MessageReader mReader;
    uint32_t mNextCallId = 1;
};

// A parcel holding the manager's interface token, as every request starts.
platform::Parcel managerRequest();

}  // namespace orvex::test
