// The service the runtime's tests call, and a process body that serves it.
#pragma once

#include <atomic>
#include <string>

#include "echo_service.h"
#include "platform/host.h"

namespace runtime_test {

// The sample echo service's interface: the test service is that echo with more codes.
constexpr const char* kTestInterface = demo::kEchoInterface;
constexpr const char* kOtherInterface = "orvex.test.IOther";

enum TestCode : uint32_t {
    kEcho = demo::kEchoCode,  // replies with every item after the token, in order, as it came
    kHang = 2,                // i32 ms: signals `started`, sleeps that long, replies i32 ms
    kIdentity = 3,            // replies i32 pid, i32 uid, i32 gid of the caller
    kServeOther = 4,          // replies with an object reference to a new IOther object
    kCallCount = 5,           // replies i32: how many times onCall ran, this call included
    kFailWith = 6,            // i32 status: returns that status (with a reply item it never sends)
    kLargeString = 7,         // i32 n: replies a string of n units
    kCallBack = 8,            // object: asks it kIdentity, replies what it answered
};

class TestService : public platform::LocalObject {
  public:
    // `startedFd`, when valid, gets one byte each time a kHang call begins.
    explicit TestService(int startedFd = -1)
        : LocalObject(platform::String16(kTestInterface)), mStartedFd(startedFd) {}

  protected:
    platform::status_t onCall(uint32_t code, const platform::Parcel& data, platform::Parcel* reply,
                              const platform::CallerIdentity& caller) override;

  private:
    int mStartedFd;
    std::atomic<int32_t> mCalls{0};
};

// Serves a TestService at `path` with ServiceHost::listen and runs the host until it
// is stopped. Returns 0 after a clean stop with the socket file removed, else 1.
int serveTestService(const std::string& path, int startedFd = -1, int workerThreads = 4,
                     int maxWorkerThreads = 0);

}  // namespace runtime_test
