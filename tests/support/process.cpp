// Starting, watching and reaping processes for tests: runProcess() and Child.
//
// Everything a child needs (argv, envp, paths) is built before fork(), because
// after fork() in a threaded process only async-signal-safe calls are allowed;
// the child then only redirects fds, drops privileges if asked, and execs. A pipe
// with close-on-exec tells the parent whether exec worked, and if not, which step
// failed and its errno, so the failure can say why.
//
// A child dropped to another uid may not be able to reach its program by path: a
// checkout in root's home (mode 0700) is closed to every other uid. So the program
// is opened while still root and executed through that fd (fexecve), and the
// child's working directory becomes "/". Its output files are opened here, as
// root. The socket directory it is pointed at (ORVEX_SERVICE_MANAGER in its extra
// environment) is checked under the new uid before exec, so a TMPDIR closed to
// that uid is named as the reason instead of showing up as a failed connect.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "process.h"

#include "platform/ipc.h"

extern char** environ;

namespace orvex::test {

const char* servicemanagerBinary() {
    return ORVEX_SERVICEMANAGER_BINARY;
}
const char* demoServicesBinary() {
    return ORVEX_DEMO_SERVICES_BINARY;
}
const char* orvexBinary() {
    return ORVEX_TOOL_BINARY;
}
const char* testPeerBinary() {
    return ORVEX_TEST_PEER_BINARY;
}

bool runningAsRoot() {
    return geteuid() == 0;
}

namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int decodeStatus(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

// Variables a child must never inherit by accident: they would make a manager
// think it was socket-activated or supervised.
bool isSupervisorVariable(const std::string& entry) {
    for (const char* name : {"LISTEN_PID=", "LISTEN_FDS=", "LISTEN_FDNAMES=", "NOTIFY_SOCKET="}) {
        if (entry.rfind(name, 0) == 0)
            return true;
    }
    return false;
}

std::string variableName(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

std::vector<std::string> buildEnvironment(const std::vector<std::string>& extraEnv) {
    std::vector<std::string> result;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        if (isSupervisorVariable(entry))
            continue;
        bool replaced = false;
        for (const std::string& extra : extraEnv) {
            if (variableName(extra) == variableName(entry))
                replaced = true;
        }
        if (!replaced)
            result.push_back(std::move(entry));
    }
    for (const std::string& extra : extraEnv)
        result.push_back(extra);
    return result;
}

std::string resolveProgram(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

// Async-signal-safe decimal formatting into `out` (room for 12 bytes).
void formatPid(pid_t pid, char* out) {
    char digits[12];
    int n = 0;
    unsigned long value = static_cast<unsigned long>(pid);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 11);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

struct Launch {
    pid_t pid = -1;
    int outPipe = -1;  // read ends when capturing, else -1
    int errPipe = -1;
    std::string failure;  // why it did not start, when pid is -1
};

// The step of the child's set-up that failed, sent with its errno through the
// exec pipe.
enum class Step : int { HandFdThree = 1, ChangeDirectory, DropIds, EnterSocketDirectory, Exec };

struct StepFailure {
    Step step;
    int error;
};

// Async-signal-safe: reports a failed step to the parent and exits with 127.
[[noreturn]] void failStep(int pipeFd, Step step, int error) {
    if (pipeFd >= 0) {
        StepFailure failure{step, error};
        ssize_t ignored = write(pipeFd, &failure, sizeof(failure));
        (void)ignored;
    }
    _exit(127);
}

std::string describeIds(const ChildOptions& options) {
    return "uid " + std::to_string(options.uid.value_or(0)) + " gid " +
           std::to_string(options.gid.value_or(options.uid.value_or(0)));
}

// The directory of the manager socket named in `extraEnv`, or empty.
std::string socketDirectory(const std::vector<std::string>& extraEnv) {
    std::string prefix = std::string(platform::kServiceManagerEnv) + "=";
    for (const std::string& entry : extraEnv) {
        if (entry.rfind(prefix, 0) == 0) {
            size_t slash = entry.rfind('/');
            if (slash == std::string::npos || slash < prefix.size())
                return {};
            return entry.substr(prefix.size(), std::max(slash - prefix.size(), size_t{1}));
        }
    }
    return {};
}

std::string describeFailure(const StepFailure& failure, const std::string& program,
                            const ChildOptions& options, bool dropIds,
                            const std::string& socketDir) {
    std::string reason = std::strerror(failure.error);
    switch (failure.step) {
        case Step::HandFdThree:
            return "cannot hand fd " + std::to_string(options.fdAsThree) + " to " + program +
                   " as fd 3: " + reason;
        case Step::ChangeDirectory:
            return "cannot change to / before running " + program + ": " + reason;
        case Step::DropIds:
            return "cannot drop to " + describeIds(options) + " to run " + program + ": " + reason;
        case Step::EnterSocketDirectory:
            return describeIds(options) + " cannot enter the socket directory " + socketDir +
                   " (from " + platform::kServiceManagerEnv + ") to run " + program + ": " + reason;
        case Step::Exec:
            return "cannot execute " + program +
                   (dropIds ? " as " + describeIds(options) : std::string()) + ": " + reason;
    }
    return "cannot start " + program;
}

// Forks and execs. With `capture`, stdout and stderr go to pipes returned in the
// Launch; otherwise to options' files or the parent's own.
Launch launch(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
              const ChildOptions& options, bool capture) {
    Launch result;
    if (argv.empty())
        return result;
    std::string program = resolveProgram(argv[0]);
    std::vector<std::string> envStrings = buildEnvironment(extraEnv);
    size_t listenPidIndex = envStrings.size();
    if (options.setListenPid)
        envStrings.push_back("LISTEN_PID=" + std::string(16, '\0'));
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int outFd = -1;
    int errFd = -1;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (capture) {
        if (pipe2(outPipe, O_CLOEXEC) != 0)
            return result;
        if (pipe2(errPipe, O_CLOEXEC) != 0) {
            close(outPipe[0]);
            close(outPipe[1]);
            return result;
        }
        outFd = outPipe[1];
        errFd = errPipe[1];
    } else {
        if (!options.stdoutPath.empty()) {
            outFd =
                open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
        if (!options.stderrPath.empty()) {
            errFd =
                open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
    }
    bool dropIds = geteuid() == 0 && (options.uid || options.gid);
    std::string socketDir = dropIds ? socketDirectory(extraEnv) : std::string();
    // Opened while still root: the other uid may not be able to search the path.
    int programFd = -1;
    if (dropIds) {
        programFd = open(program.c_str(), O_PATH | O_CLOEXEC);
        if (programFd < 0) {
            result.failure = "cannot open " + program + ": " + std::strerror(errno);
            // When capturing, outFd and errFd are the pipes' write ends.
            if (capture) {
                outFd = errFd = -1;
                for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
                    close(fd);
            }
            for (int fd : {outFd, errFd}) {
                if (fd >= 0)
                    close(fd);
            }
            return result;
        }
    }
    int execPipe[2];
    if (pipe2(execPipe, O_CLOEXEC) != 0)
        execPipe[0] = execPipe[1] = -1;
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t parent = getpid();

    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (options.newProcessGroup)
            setpgid(0, 0);
        if (getppid() != parent)
            _exit(127);
        // Fd 3 first, moving any of our own fds out of its way.
        if (options.fdAsThree >= 0) {
            for (int* fd : {&nullFd, &outFd, &errFd, &programFd, &execPipe[1]}) {
                if (*fd == 3)
                    *fd = fcntl(3, F_DUPFD_CLOEXEC, 10);
            }
            int handed = options.fdAsThree == 3 ? 3 : dup2(options.fdAsThree, 3);
            if (handed != 3)
                failStep(execPipe[1], Step::HandFdThree, errno);
            fcntl(3, F_SETFD, 0);
        }
        if (nullFd >= 0)
            dup2(nullFd, 0);
        if (outFd >= 0)
            dup2(outFd, 1);
        if (errFd >= 0)
            dup2(errFd, 2);
        if (dropIds) {
            // The test's own directory may be closed to the other uid.
            if (chdir("/") != 0)
                failStep(execPipe[1], Step::ChangeDirectory, errno);
            uint32_t gid = options.gid.value_or(options.uid.value_or(0));
            uint32_t uid = options.uid.value_or(0);
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(uid, uid, uid) != 0) {
                failStep(execPipe[1], Step::DropIds, errno);
            }
            if (!socketDir.empty() && access(socketDir.c_str(), X_OK) != 0)
                failStep(execPipe[1], Step::EnterSocketDirectory, errno);
        }
        if (options.setListenPid)
            formatPid(getpid(), envp[listenPidIndex] + 11);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (programFd >= 0) {
            fexecve(programFd, args.data(), envp.data());
            // A script cannot be run from a close-on-exec fd (its interpreter
            // would open /dev/fd/N after exec): ENOENT. Try its path instead.
            if (errno == ENOENT)
                execve(program.c_str(), args.data(), envp.data());
        } else {
            execve(program.c_str(), args.data(), envp.data());
        }
        failStep(execPipe[1], Step::Exec, errno);
    }
    if (programFd >= 0)
        close(programFd);
    if (nullFd >= 0)
        close(nullFd);
    if (capture) {
        close(outPipe[1]);
        close(errPipe[1]);
    } else {
        if (outFd >= 0)
            close(outFd);
        if (errFd >= 0)
            close(errFd);
    }
    if (execPipe[1] >= 0)
        close(execPipe[1]);
    if (pid < 0) {
        result.failure = "cannot fork to run " + program + ": " + std::strerror(errno);
        if (capture) {
            close(outPipe[0]);
            close(errPipe[0]);
        }
        if (execPipe[0] >= 0)
            close(execPipe[0]);
        return result;
    }
    result.pid = pid;
    if (options.newProcessGroup)
        setpgid(pid, pid);  // also here, so the group exists when launch() returns
    if (execPipe[0] >= 0) {
        StepFailure failure{};
        ssize_t n;
        do {
            n = read(execPipe[0], &failure, sizeof(failure));
        } while (n < 0 && errno == EINTR);
        close(execPipe[0]);
        if (n == sizeof(failure)) {
            // A step failed: the child is exiting with 127; reap it and say why.
            waitpid(pid, nullptr, 0);
            result.pid = -1;
            result.failure = describeFailure(failure, program, options, dropIds, socketDir);
        }
    }
    if (capture) {
        if (result.pid < 0) {
            close(outPipe[0]);
            close(errPipe[0]);
        } else {
            result.outPipe = outPipe[0];
            result.errPipe = errPipe[0];
        }
    }
    return result;
}

}  // namespace

RunResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                     int timeoutMs) {
    RunResult result;
    Launch child = launch(argv, extraEnv, ChildOptions{}, true);
    if (child.pid < 0) {
        result.err = "runProcess: " + child.failure + "\n";
        return result;
    }
    int64_t deadline = nowMs() + timeoutMs;
    pollfd fds[2] = {{child.outPipe, POLLIN, 0}, {child.errPipe, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        int64_t left = deadline - nowMs();
        if (left <= 0 && !killed) {
            kill(child.pid, SIGKILL);
            killed = true;
            result.timedOut = true;
        }
        int n = poll(fds, 2, killed ? 1000 : static_cast<int>(left));
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        // A grandchild holding the pipes open must not keep us here after a kill.
        if (killed && n == 0)
            break;
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0)
            close(p.fd);
    }
    int raw = 0;
    while (waitpid(child.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    result.status = decodeStatus(raw);
    return result;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
             const ChildOptions& options)
    : mOwnGroup(options.newProcessGroup) {
    Launch launched = launch(argv, extraEnv, options, false);
    mPid = launched.pid;
    mFailure = std::move(launched.failure);
    if (mPid < 0) {
        if (mFailure.empty())
            mFailure = "cannot start " + (argv.empty() ? std::string("(no program)") : argv[0]);
        // In the test's output whoever started it, even when the caller does not ask.
        std::fprintf(stderr, "Child: %s\n", mFailure.c_str());
    }
}

Child::Child(const std::function<int()>& body) {
    const pid_t parent = getpid();
    mPid = fork();
    if (mPid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        _exit(body());
    }
}

Child::~Child() {
    // A group of its own is killed whole: what the child started goes too.
    if (mPid > 0 && mOwnGroup)
        kill(-mPid, SIGKILL);
    if (mPid > 0 && !mStatus) {
        kill(mPid, SIGKILL);
        int raw = 0;
        while (waitpid(mPid, &raw, 0) < 0 && errno == EINTR) {
        }
    }
}

bool Child::signal(int sig) {
    return mPid > 0 && !mStatus && kill(mPid, sig) == 0;
}

bool Child::signalGroup(int sig) {
    return mPid > 0 && !mStatus && kill(-mPid, sig) == 0;
}

std::optional<int> Child::wait(int timeoutMs) {
    if (mPid <= 0)
        return std::nullopt;
    if (mStatus)
        return mStatus;
    int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        int raw = 0;
        pid_t done = waitpid(mPid, &raw, WNOHANG);
        if (done == mPid) {
            mStatus = decodeStatus(raw);
            return mStatus;
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (nowMs() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool Child::running() {
    return mPid > 0 && !wait(0);
}

}  // namespace orvex::test
