// Helpers for the fault scenarios: raw connections that send exactly the bytes and
// fds a hostile or broken peer would, and the checks every scenario ends with.
//
// A scenario talks to the manager's socket, or to a service through a connection
// the manager handed out for a FIND, with no client library in between, so it can
// send lengths past the data, torn messages, wrong fd counts and stray replies.
// It ends with surviving(): the manager's and the host's open-fd counts are back
// at their baseline and another, well-behaved client is still served.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ipc.h"
#include "test_support.h"
#include "wire.h"

namespace orvex::test::faults {

// Connects to the AF_UNIX socket at `path` (blocking, close-on-exec); invalid on failure.
platform::UniqueFd connectUnix(const std::string& path);

// Encodes a header as the wire carries it (24 little-endian bytes).
std::string headerBytes(uint32_t kind, uint32_t code, uint32_t callId, uint32_t dataSize,
                        uint32_t fdCount, uint32_t flags = 0);
// A parcel's encoded bytes.
std::string parcelBytes(const platform::Parcel& parcel);
// Data of a manager call: the manager's interface token, then `name` if not null.
platform::Parcel managerData(const char* name = nullptr);

// Writes `bytes` with `fds` (not consumed) attached to its first byte, in one
// sendmsg. False when the peer is gone.
bool sendRaw(int fd, const std::string& bytes, const std::vector<int>& fds = {});
// Writes `bytes` one sendmsg of `chunk` bytes at a time.
bool sendInChunks(int fd, const std::string& bytes, size_t chunk);

// Reads one message (up to timeoutMs). STATUS_OK with *message filled, or the
// transport's failure (STATUS_DEAD_OBJECT when the peer closed).
platform::status_t readReply(int fd, platform::wire::MessageReader* reader,
                             platform::wire::Message* message, int timeoutMs = 5000);
// Sends a call with `data` and reads its reply; the reply's status (or the
// transport's), *reply filled on STATUS_OK when not null.
platform::status_t callRaw(int fd, uint32_t code, const platform::Parcel& data,
                           platform::Parcel* reply = nullptr, int timeoutMs = 5000);

// True when the peer closes `fd` within timeoutMs (reading and dropping anything
// that arrives first).
bool peerCloses(int fd, int timeoutMs = 5000);

// A FIND on a fresh manager connection: the client end of a new connection to the
// service `name`, or invalid.
platform::UniqueFd findRaw(const std::string& managerSocket, const std::string& name);

// One echo call (demo-services "echo") with an int, through the client library on a
// fresh lookup: true when the value comes back.
bool echoServed(const TestPlatform& platform, int32_t value = 7);

// Waits until process `pid` has exactly `expected` open fds; false (with the count
// last seen in *seen) at the timeout.
bool fdCountReturnsTo(pid_t pid, int expected, int* seen, int timeoutMs = 5000);

// The open-fd count of `pid` once it has stayed the same for a while (a closed
// connection is freed asynchronously); -1 when it never settles.
int settledFdCount(pid_t pid, int timeoutMs = 5000);

// Opens `count` fds (of /dev/null), for a flood.
std::vector<platform::UniqueFd> openDevNull(size_t count);
std::vector<int> rawFds(const std::vector<platform::UniqueFd>& fds);

// Peak resident set (VmHWM) of `pid` in KiB, or -1.
long peakRssKib(pid_t pid);

}  // namespace orvex::test::faults
