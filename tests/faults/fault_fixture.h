// The platform every fault scenario runs against, and the check it ends with.
//
// A private manager and demo-services serving "echo". Baselines of both processes'
// open-fd counts are taken once the name is registered; survives() then says
// whether a scenario left both at their baseline and whether a fresh, well-behaved
// client is still served.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace orvex::test {

// Which process a scenario aims at.
enum class Target { Manager, Service };

inline const char* targetName(Target target) {
    return target == Target::Manager ? "manager" : "service";
}

class FaultPlatform {
  public:
    explicit FaultPlatform(std::vector<std::string> managerArgs = {},
                           std::vector<std::string> hostWrapper = {},
                           const std::vector<std::string>& hostArgs = {})
        : platform(std::move(managerArgs)) {
        if (!platform.ready())
            return;
        std::vector<std::string> argv = hostWrapper;
        argv.push_back(demoServicesBinary());
        argv.push_back("--only");
        argv.push_back("echo");
        argv.insert(argv.end(), hostArgs.begin(), hostArgs.end());
        host = &platform.startHost(argv);
        if (!host->started() || !platform.waitForService("echo"))
            return;
        // One call first, so anything the host sets up on its first call is counted.
        if (!platform.echoServed())
            return;
        ready = settle();
    }

    // A raw connection to the target: the manager's socket, or a service connection
    // the manager handed out for "echo".
    RawPeer connect(Target target) const {
        RawPeer manager(platform.socketPath());
        if (target == Target::Manager)
            return manager;
        platform::UniqueFd service;
        (void)manager.find("echo", &service);
        return RawPeer(std::move(service));
    }

    // Both fd counts back at the baseline, and a new client gets an echo answered.
    ::testing::AssertionResult survives() const {
        int managerSeen = 0;
        int hostSeen = 0;
        if (!fdCountReturnsTo(platform.managerPid(), managerFds, &managerSeen))
            return ::testing::AssertionFailure()
                   << "manager fds " << managerSeen << ", baseline " << managerFds;
        if (!fdCountReturnsTo(host->pid(), hostFds, &hostSeen))
            return ::testing::AssertionFailure()
                   << "host fds " << hostSeen << ", baseline " << hostFds;
        if (!platform.echoServed(4242))
            return ::testing::AssertionFailure() << "another client is not served";
        // The check's own lookup and call must leave nothing behind either.
        if (!fdCountReturnsTo(platform.managerPid(), managerFds, &managerSeen) ||
            !fdCountReturnsTo(host->pid(), hostFds, &hostSeen))
            return ::testing::AssertionFailure() << "fds left by a plain call";
        return ::testing::AssertionSuccess();
    }

    pid_t pidOf(Target target) const {
        return target == Target::Manager ? platform.managerPid() : host->pid();
    }

    TestPlatform platform;
    Child* host = nullptr;
    bool ready = false;
    int managerFds = -1;
    int hostFds = -1;

  private:
    // The warm-up call's connection closes asynchronously in both processes.
    bool settle() {
        managerFds = settledFdCount(platform.managerPid());
        hostFds = settledFdCount(host->pid());
        return managerFds > 0 && hostFds > 0;
    }
};

}  // namespace orvex::test
