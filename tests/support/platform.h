// A private platform for one test: a servicemanager on a socket in a fresh
// directory, the hosts started against it, and the tool run against it.
#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ipc.h"
#include "process.h"
#include "waits.h"

namespace orvex::test {

// A private servicemanager on <tempdir>/servicemanager, started by the
// constructor. Its name policy lets every uid register every name, unless
// extraManagerArgs hold a --policy. The temp dir is world-searchable so children
// dropped to another uid can reach the socket; the destructor kills every child
// (hosts first, then the manager) and removes the directory.
class TestPlatform {
  public:
    explicit TestPlatform(std::vector<std::string> extraManagerArgs = {});
    ~TestPlatform();
    TestPlatform(const TestPlatform&) = delete;
    TestPlatform& operator=(const TestPlatform&) = delete;

    // Whether the manager is listening (the constructor waited up to 5 s for it).
    bool ready() const { return mReady; }
    const std::string& directory() const { return mDir.path(); }
    const std::string& socketPath() const { return mSocketPath; }
    // The manager's stderr so far (its log lines).
    std::string managerLog() const { return readFile(mManagerLogPath); }
    pid_t managerPid() const { return mManager ? mManager->pid() : -1; }

    // Environment for children: {"ORVEX_SERVICE_MANAGER=<socketPath()>"}.
    std::vector<std::string> env() const;

    // Starts a service host with env() added; the platform owns it (killed in the
    // destructor, or earlier through the returned Child). Its stderr goes to
    // <directory>/host-N.log unless options say otherwise.
    Child& startHost(const std::vector<std::string>& argv, ChildOptions options = {});
    // demo-services with `args`, and waits until each of `names` is registered.
    // Null when it did not start or the names did not all appear within timeoutMs.
    Child* startDemoServices(const std::vector<std::string>& args = {},
                             const std::vector<std::string>& names = {"echo", "settings",
                                                                      "activity"},
                             int timeoutMs = 5000);

    // A connection to this platform's manager (null when it does not answer).
    platform::sp<platform::ServiceManager> manager(int timeoutMs = 2000) const;
    // Registered names, in the manager's order (empty when it does not answer).
    std::vector<std::string> listNames() const;
    // Polls listNames() until `name` is there / is gone; false at the timeout.
    bool waitForService(const std::string& name, int timeoutMs = 5000) const;
    bool waitForServiceGone(const std::string& name, int timeoutMs = 5000) const;
    // One call of demo-services' "echo" with `value`, through the client library on
    // a fresh lookup: true when the value comes back.
    bool echoServed(int32_t value = 7) const;

    // Sends `sig` to the manager and waits (up to 5 s) for it to exit.
    void killManager(int sig = SIGKILL);
    // Starts the manager again on the same path; true when it is listening.
    bool restartManager();

    // Runs the orvex tool against this platform.
    RunResult runOrvex(const std::vector<std::string>& args, int timeoutMs = 10000) const;

  private:
    bool startManager();

    std::vector<std::string> mManagerArgs;
    TempDir mDir{"orvex-platform"};
    std::string mSocketPath;
    std::string mManagerLogPath;
    bool mReady = false;
    std::unique_ptr<Child> mManager;
    std::vector<std::unique_ptr<Child>> mHosts;
};

// Runs the orvex tool with ORVEX_SERVICE_MANAGER=managerPath.
RunResult runOrvexAt(const std::string& managerPath, const std::vector<std::string>& args,
                     int timeoutMs = 10000);

// Whether something accepts connections on the AF_UNIX socket at `path`.
bool socketAccepts(const std::string& path);

// A reference to the object served at `path` (a manager, or any object a host
// listens with), retrying until it answers; null at the timeout.
platform::sp<platform::IObject> connectObject(const std::string& path, int timeoutMs = 10000);

// UTF-8 text of every name, for comparisons in tests.
std::vector<std::string> toStrings(const platform::Vector<platform::String16>& names);

}  // namespace orvex::test
