// Support for end-to-end tests: real processes, a private platform, bounded waits.
//
// Every end-to-end test links orvex_test_support. It knows where the built
// binaries are (servicemanagerBinary(), demoServicesBinary(), orvexBinary()),
// runs processes with captured output (runProcess), keeps long-running ones that
// are always killed and reaped (Child), and stands up a private servicemanager on
// a socket in a fresh temporary directory (TestPlatform). Nothing here sleeps for
// a fixed time to wait for something: waits poll a condition up to a bound.
//
// Not thread-safe: use from the test's main thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc.h"

namespace orvex::test {

// Absolute paths of the built binaries. orvexBinary() is where the build puts the
// tool; check fileExists() before using it if the tool may not be built.
const char* servicemanagerBinary();
const char* demoServicesBinary();
const char* orvexBinary();
bool fileExists(const std::string& path);

struct RunResult {
    std::string out;  // everything the process wrote to stdout
    std::string err;  // ... and to stderr
    // Exit status; 128 + signal when killed (also when killed for the timeout, then
    // timedOut is true); -1 when it could not be started (`err` then says why).
    int status = -1;
    bool timedOut = false;
};

// Runs argv (argv[0] a path, or a name looked up in PATH) with this process's
// environment plus `extraEnv` ("NAME=value" entries, which replace variables of
// the same name), stdin from /dev/null, and waits for it to exit, killing it with
// SIGKILL after `timeoutMs`.
RunResult runProcess(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extraEnv = {}, int timeoutMs = 10000);

struct ChildOptions {
    // When running as root: the gid and uid the child drops to (setgroups to none,
    // setresgid, setresuid) before exec. Ignored when not root. The program is then
    // opened as root and executed through that fd, with "/" as working directory,
    // so it runs even from a checkout the other uid cannot enter.
    std::optional<uint32_t> uid;
    std::optional<uint32_t> gid;
    // Where stdout and stderr go: a file path (created, appended to), or empty to
    // share the test's own.
    std::string stdoutPath;
    std::string stderrPath;
    // An fd to hand to the child as its fd 3 (not consumed), or -1.
    int fdAsThree = -1;
    // Set LISTEN_PID to the child's own pid (after fork, before exec), as a
    // supervisor does for socket activation.
    bool setListenPid = false;
    // Start the child in a process group of its own (its pgid is its pid), so a
    // test can signal it and everything it starts, as a terminal's Ctrl-C does.
    bool newProcessGroup = false;
};

// A process started for the duration of a test. The destructor kills it (SIGKILL)
// if it is still running and reaps it, so no test leaves a process behind. The
// child also gets SIGKILL if the test process dies first.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
          const ChildOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // False when fork failed or the program could not be executed; failure() then
    // says which step failed, for which path, with the errno text (the same line
    // is also written to stderr, so it appears in the test's output).
    bool started() const { return mPid > 0; }
    const std::string& failure() const { return mFailure; }
    pid_t pid() const { return mPid; }
    // Sends `sig`; false when the child is gone.
    bool signal(int sig);
    // Sends `sig` to the child's process group (see ChildOptions::newProcessGroup).
    bool signalGroup(int sig);
    // Waits up to timeoutMs for the exit; the exit status (128 + signal when
    // killed), or nullopt when it is still running. Once reaped, returns the
    // same status again.
    std::optional<int> wait(int timeoutMs = 10000);
    // Whether it is still running (reaps it when it has exited).
    bool running();

  private:
    pid_t mPid = -1;
    bool mOwnGroup = false;
    std::optional<int> mStatus;
    std::string mFailure;
};

// A private servicemanager on <tempdir>/servicemanager, started by the
// constructor. The temp dir is world-searchable so children dropped to another uid
// can reach the socket; the destructor kills every child (hosts first, then the
// manager) and removes the directory.
class TestPlatform {
  public:
    explicit TestPlatform(std::vector<std::string> extraManagerArgs = {});
    ~TestPlatform();
    TestPlatform(const TestPlatform&) = delete;
    TestPlatform& operator=(const TestPlatform&) = delete;

    // Whether the manager is listening (the constructor waited up to 5 s for it).
    bool ready() const { return mReady; }
    const std::string& directory() const { return mDir; }
    const std::string& socketPath() const { return mSocketPath; }
    // The manager's stderr so far (its log lines).
    std::string managerLog() const;
    pid_t managerPid() const;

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

    // Sends `sig` to the manager and waits (up to 5 s) for it to exit.
    void killManager(int sig = SIGKILL);
    // Starts the manager again on the same path; true when it is listening.
    bool restartManager();

    // Runs the orvex tool against this platform.
    RunResult runOrvex(const std::vector<std::string>& args, int timeoutMs = 10000) const;

  private:
    bool startManager();

    std::vector<std::string> mManagerArgs;
    std::string mDir;
    std::string mSocketPath;
    std::string mManagerLogPath;
    bool mReady = false;
    std::unique_ptr<Child> mManager;
    std::vector<std::unique_ptr<Child>> mHosts;
};

// Polls `condition` every few milliseconds until it is true (returns true) or
// timeoutMs has passed (returns false).
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Whether something accepts connections on the AF_UNIX socket at `path`.
bool socketAccepts(const std::string& path);

// A fresh directory under $TMPDIR (or /tmp); removeTree() deletes it with its contents.
std::string makeTempDir(const std::string& prefix = "orvex-test");
void removeTree(const std::string& path);

// Open fds of process `pid`, from /proc/PID/fd; -1 when it cannot be read.
int openFdCount(pid_t pid);

// Whether the test runs as root (uid 0): needed for tests across uids.
bool runningAsRoot();

// The unprivileged uid/gid tests drop to ("nobody").
constexpr uint32_t kNobodyId = 65534;

// UTF-8 text of every name, for comparisons in tests.
std::vector<std::string> toStrings(const platform::Vector<platform::String16>& names);

}  // namespace orvex::test
