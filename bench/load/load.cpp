// orvex-load: 32 clients of 2,000 echo calls each against one demo-services host,
// beside one client flooding calls and one that never reads its replies.
//
// Starts a private manager and host, runs the clients on threads (each with its own
// reference), and prints calls per second, p50/p99 latency, both processes' peak
// RSS (VmHWM) and fd counts before and after. Exits 1 when any call of the
// well-behaved clients failed, or when the run passes its 120 s bound.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "echo_service.h"
#include "platform/ipc.h"
#include "wire.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

// With every client at full count this gives 64,000 timed calls, the most samples the percentiles
// can draw on.
constexpr int kClients = 32;
constexpr int kCallsPerClient = 2000;
// Once this many seconds have passed since the start, clients stop calling and count each
// remaining call as a failure, and main's exit status fails too.
constexpr int kBoundSeconds = 120;

// Forks and runs args[0] by path, since execv searches no PATH, with the child's stderr sent to
// /dev/null. A failed exec ends the child with 127, and the parent sees only the pid.
pid_t spawn(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Counts the entries of /proc/PID/fd; the 2 taken off are the directory's "." and ".." entries.
int fdCount(pid_t pid) {
    int n = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (dir != nullptr && readdir(dir) != nullptr)
        ++n;
    if (dir != nullptr)
        closedir(dir);
    return n - 2;
}

// Returns the number after the "VmHWM:" label of /proc/PID/status, in the kB the kernel reports,
// or -1 when no such line is read.
long peakRss(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The call the echo service is sent: the interface token, then one int32 that the reply must carry
// back.
Parcel echoData(int32_t value) {
    Parcel data;
    (void)data.writeInterfaceToken(String16(demo::kEchoInterface));
    (void)data.writeInt32(value);
    return data;
}

// A raw connection to the service, for the flooder and the non-reader.
UniqueFd rawService(const sp<ServiceManager>& manager) {
    // Writing the reference into a parcel and taking its descriptor back out yields a bare
    // connection, which sendCalls drives with wire messages outside invoke. The fd stays empty
    // when echo is not found or the write fails.
    sp<IObject> echo = manager->findService(String16("echo"));
    Parcel carrier;
    UniqueFd fd;
    if (echo && carrier.writeStrongObject(echo) == STATUS_OK)
        (void)carrier.takeObjectFd(&fd);
    return fd;
}

// Sends calls with rising ids until stop is set, giving each send 200 ms, and only
// STATUS_DEAD_OBJECT ends it early. With read, each reply is awaited for up to 1 s and thrown
// away; without it, replies pile up unread.
void sendCalls(int fd, std::atomic<bool>* stop, bool read) {
    wire::MessageReader reader;
    Parcel data = echoData(1);
    for (uint32_t id = 1; !stop->load(); ++id) {
        wire::Header header{wire::kKindCall, demo::kEchoCode, 0, id, 0, 0};
        if (wire::sendMessage(fd, header, data, monotonicMs() + 200) == STATUS_DEAD_OBJECT)
            return;
        if (read)
            (void)wire::readMessage(fd, &reader, monotonicMs() + 1000), (void)reader.take();
    }
}

}  // namespace

int main() {
    // A send on a connection the peer has closed then fails with an error instead of killing this
    // process.
    signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/orvex-load-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    const std::string socket = std::string(dir) + "/servicemanager";
    // Set before spawning, so the host inherits the private manager's socket through the
    // environment execv passes on.
    setenv(kServiceManagerEnv, socket.c_str(), 1);
    pid_t managerPid = spawn({LOAD_MANAGER, "--socket", socket});
    pid_t hostPid = -1;
    sp<ServiceManager> manager;
    // Up to 500 attempts, 10 ms apart, for the spawned manager to start listening.
    for (int i = 0; i < 500 && !manager; ++i, usleep(10000))
        manager = connectServiceManager(socket.c_str(), 500);
    // The host is started only once the manager answers, so its registration has a manager to
    // reach.
    if (manager)
        hostPid = spawn({LOAD_HOST, "--only", "echo"});
    for (int i = 0; i < 500 && manager && !manager->findService(String16("echo")); ++i)
        usleep(10000);
    int status = 1;
    if (manager && manager->findService(String16("echo"))) {
        // A short pause before the fd baseline is taken.
        usleep(100000);
        const int managerFdsBefore = fdCount(managerPid), hostFdsBefore = fdCount(hostPid);
        std::atomic<bool> stop{false};
        // Both misbehaving connections run through the whole timed part, alongside the clients.
        UniqueFd flood = rawService(manager), silent = rawService(manager);
        std::thread flooder(sendCalls, flood.get(), &stop, true);
        std::thread nonReader(sendCalls, silent.get(), &stop, false);
        std::vector<std::vector<double>> latencies(kClients);
        std::atomic<int> failures{0};
        const auto start = Clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                // Each client looks up its own reference rather than sharing one.
                sp<IObject> echo = manager->findService(String16("echo"));
                for (int i = 0; i < kCallsPerClient; ++i) {
                    // Once the bound has passed, the rest of the calls are counted as failures
                    // without being made, so the thread finishes quickly.
                    if (!echo || Clock::now() - start > std::chrono::seconds(kBoundSeconds)) {
                        ++failures;
                        continue;
                    }
                    Parcel reply;
                    int32_t back = -1;
                    auto t0 = Clock::now();
                    if (echo->invoke(demo::kEchoCode, echoData(i), &reply) != STATUS_OK ||
                        reply.readInt32(&back) != STATUS_OK || back != i)
                        ++failures;
                    // The latency spans both the invoke and the check of its reply.
                    latencies[c].push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                }
            });
        }
        for (std::thread& t : clients)
            t.join();
        // Measured when the last client is done, before the flooder and the non-reader are
        // stopped.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        flooder.join();
        nonReader.join();
        // Closing both raw connections here lets the "after" fd counts show whether the processes
        // released them.
        flood.reset();
        silent.reset();
        std::vector<double> all;
        for (const auto& l : latencies)
            all.insert(all.end(), l.begin(), l.end());
        std::sort(all.begin(), all.end());
        usleep(300000);  // let both processes free the closed connections
        std::printf("clients %d x %d calls, plus one flooder and one non-reader\n", kClients,
                    kCallsPerClient);
        // p50 and p99 index the sorted samples: with 64,000 of them, these are entries 32,000 and
        // 63,360.
        std::printf("calls/s %.0f  p50 %.1f us  p99 %.1f us  failed %d of %zu\n",
                    all.size() / seconds, all[all.size() / 2], all[all.size() * 99 / 100],
                    failures.load(), all.size());
        std::printf("manager: peak RSS %ld KiB, fds %d before, %d after\n", peakRss(managerPid),
                    managerFdsBefore, fdCount(managerPid));
        std::printf("host:    peak RSS %ld KiB, fds %d before, %d after\n", peakRss(hostPid),
                    hostFdsBefore, fdCount(hostPid));
        // Exits with 0 only when every well-behaved call succeeded within the bound.
        status = failures.load() == 0 && seconds < kBoundSeconds ? 0 : 1;
    } else {
        std::fprintf(stderr, "orvex-load: the manager or the host did not come up\n");
    }
    // Drops this process's manager reference before the spawned processes are stopped.
    manager = nullptr;
    // The host is stopped before the manager, and each one is waited for.
    for (pid_t pid : {hostPid, managerPid})
        if (pid > 0)
            kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    unlink(socket.c_str());
    // The socket is the only entry this program creates in the directory, so removing it first
    // lets rmdir succeed.
    rmdir(dir);
    return status;
}
