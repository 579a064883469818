// Helpers for the runtime's tests: forked service processes, bounded waits, raw peers.
//
// The tests talk to real processes over real sockets. A service runs in a forked
// child (ServiceHost::listen at a path in a fresh directory, then run()); the test
// process itself never starts a host, so every fork happens while it has one thread.
// Raw peers speak the framing directly, to send what the library never would.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ipc.h"
#include "wire.h"

namespace runtime_test {

// A forked child running `body` (its return value is the exit status). Killed with
// SIGKILL and reaped when destroyed, unless it was already waited for.
class ForkedProcess {
  public:
    explicit ForkedProcess(const std::function<int()>& body);
    ~ForkedProcess();
    ForkedProcess(const ForkedProcess&) = delete;
    ForkedProcess& operator=(const ForkedProcess&) = delete;

    pid_t pid() const { return mPid; }
    void signal(int number);
    // The exit status (128 + signal when killed), or -1 when it did not end within
    // `timeoutMs`.
    int waitExit(int timeoutMs);

  private:
    pid_t mPid = -1;
    bool mReaped = false;
};

// A fresh directory, removed with what is in it when destroyed.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    std::string path(const char* name) const { return mPath + "/" + name; }

  private:
    std::string mPath;
};

// Polls `condition` every few milliseconds until it holds or `timeoutMs` passed.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// A reference to the object a child serves at `path`, retrying until it answers.
platform::sp<platform::IObject> connectObject(const std::string& path, int timeoutMs = 10000);

// A connected raw stream socket to `path` (retrying until it connects), or -1.
platform::UniqueFd connectRaw(const std::string& path, int timeoutMs = 10000);

// Open fds of process `pid` (entries of /proc/PID/fd), or -1.
int countOpenFds(pid_t pid);

// Sends one framed message with the library's framing.
platform::status_t sendFramed(int fd, uint32_t kind, uint32_t code, uint32_t callId,
                              const platform::Parcel& data, uint32_t flags = 0);
// Sends a header that declares `dataSize` bytes, then that many zero bytes, written
// byte-exact: for messages the library refuses to make.
bool sendOversized(int fd, uint32_t kind, uint32_t code, uint32_t callId, size_t dataSize);
// Reads one framed message within `timeoutMs`.
platform::status_t readFramed(int fd, platform::wire::Message* out, int timeoutMs = 10000);

// Whether `fd` reads as end of stream within `timeoutMs` (data before it is skipped).
bool seesEndOfStream(int fd, int timeoutMs = 10000);

}  // namespace runtime_test
