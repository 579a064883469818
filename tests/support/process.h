// Processes for tests: runProcess() runs a program to its end with its output
// captured; Child keeps a process (a program, or a forked function) for the length
// of a test and always kills and reaps it. Nothing waits a fixed time: waits poll
// up to a bound. Not thread-safe: use from the test's main thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvex::test {

// Absolute paths of the built binaries. orvexBinary() is where the build puts the
// tool; check fileExists() before using it if the tool may not be built.
// testPeerBinary() is the support library's own program (test_peer.cpp).
const char* servicemanagerBinary();
const char* demoServicesBinary();
const char* orvexBinary();
const char* testPeerBinary();

// Whether the test runs as root (uid 0): needed for tests across uids.
bool runningAsRoot();
// The unprivileged uid/gid tests drop to ("nobody").
constexpr uint32_t kNobodyId = 65534;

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
    // Forks and runs `body` in the child; its return value is the exit status. For
    // hosts served in-process: fork while the test has one thread.
    explicit Child(const std::function<int()>& body);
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

}  // namespace orvex::test
