// A client of the service manager that speaks the wire protocol itself.
//
// The manager tests use it instead of the client library so they can send exactly
// what they mean (wrong tokens, bad names, one-way calls, oversize messages) and
// play the host's part of a registration by holding the other end of the
// registration connection.
#pragma once

#include <string>
#include <vector>

#include "platform/ipc.h"
#include "platform/manager_protocol.h"
#include "wire.h"

namespace orvex::test {

// Connects to the AF_UNIX socket at `path`; invalid on failure.
platform::UniqueFd connectTo(const std::string& path);

class RawClient {
  public:
    explicit RawClient(const std::string& path) : mFd(connectTo(path)) {}

    bool connected() const { return static_cast<bool>(mFd); }
    int fd() const { return mFd.get(); }

    // Sends one call and waits (up to timeoutMs) for its reply. The reply's status,
    // or the transport's (STATUS_DEAD_OBJECT when the manager closed the connection,
    // STATUS_TIMED_OUT).
    platform::status_t call(uint32_t code, const platform::Parcel& data, platform::Parcel* reply,
                            int timeoutMs = 5000);
    // Sends a call without waiting for anything.
    platform::status_t send(uint32_t code, const platform::Parcel& data, uint32_t flags = 0);

    // ADD `name` with a fresh socketpair; on STATUS_OK *hostEnd is the host's end of
    // the registration connection (the manager holds the other end).
    platform::status_t add(const platform::String16& name, platform::UniqueFd* hostEnd);
    platform::status_t add(const std::string& name, platform::UniqueFd* hostEnd) {
        return add(platform::String16(name.c_str()), hostEnd);
    }
    // FIND: STATUS_OK with *connection the client's end (invalid when not found).
    platform::status_t find(const std::string& name, platform::UniqueFd* connection);
    // LIST: the names, or an empty vector with *status set to the failure.
    std::vector<std::string> list(platform::status_t* status = nullptr);

  private:
    platform::UniqueFd mFd;
    platform::wire::MessageReader mReader;
    uint32_t mNextCallId = 1;
};

// A parcel starting with the manager's interface token.
platform::Parcel managerCall();

}  // namespace orvex::test
