// Calls per second with N clients at once: N client processes, each calling an
// empty echo as fast as it can for a fixed time, against one orvex-bench-host
// ("orvex"), or N raw socket pairs each with its own server process ("raw").
//
//   orvex-bench-clients raw|raw+NS|orvex N MILLISECONDS [HOST_PID]
//
// "raw+NS": raw pairs whose servers work NS nanoseconds on every request before
// answering, as a service does some work for every call.
// Prints "calls_per_s=R syscalls_per_call=S switches_per_call=C cpu_us_per_call=U"
// (U: the CPU time of all those processes, a figure the machine's other load
// does not inflate as it does the rate). Every client sets
// itself up (lookup, first calls) and then waits for one start signal, so the timed
// window holds only calls. The system calls and context switches are those of the
// clients, their raw servers and the host (HOST_PID), counted by perf stat
// attached over the window; "-" when perf is not there, or when
// ORVEX_BENCH_NO_COUNTERS is set: counting every system call costs the processes
// time, so the rate is best measured in a run of its own without it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "echo_object.h"
#include "platform/ipc.h"
#include "raw_floor.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Report {
    long calls = 0;
    pid_t server = -1;  // a raw client's server process
};

// Runs one client: set up, report the server pid, wait for `go`, call for `ms`, report.
// A raw client's server works `workNs` a request.
void runClient(bool raw, int64_t workNs, int ms, int go, int out) {
    std::optional<bench::RawPeer> peer;
    platform::sp<platform::IObject> echo;
    if (raw) {
        peer.emplace(0, workNs);
    } else {
        platform::sp<platform::ServiceManager> manager = platform::defaultServiceManager();
        echo = manager ? manager->findService(platform::String16("bench.0")) : nullptr;
    }
    std::vector<uint8_t> buffer;
    platform::Parcel data;
    auto once = [&] {
        if (raw)
            return peer->ok() && bench::rawRoundTrip(peer->fd(), 0, 0, &buffer);
        platform::Parcel reply;
        return echo && echo->invoke(bench::kEchoCode, data, &reply) == platform::STATUS_OK;
    };
    Report report;
    report.server = raw ? peer->pid() : -1;
    bool ok = true;
    for (int i = 0; i < 100 && ok; ++i)
        ok = once();
    (void)!::write(out, &report, sizeof report);
    char start = 0;
    (void)!::read(go, &start, 1);
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (ok && Clock::now() < end) {
        ok = once();
        ++report.calls;
    }
    if (!ok)
        report.calls = -1;
    (void)!::write(out, &report, sizeof report);
}

// perf stat over `pids` until it is sent SIGINT; its CSV goes to `file`.
pid_t startPerf(const std::vector<pid_t>& pids, const std::string& file) {
    std::string list;
    for (pid_t pid : pids)
        list += (list.empty() ? "" : ",") + std::to_string(pid);
    const pid_t perf = ::fork();
    if (perf == 0) {
        ::execlp("perf", "perf", "stat", "-x,", "-o", file.c_str(), "-e",
                 "raw_syscalls:sys_enter,context-switches,task-clock", "-p", list.c_str(), nullptr);
        ::_exit(127);
    }
    return perf;
}

// The first field of the line of `event` in perf's CSV, or -1.
double perfCount(const std::string& file, const std::string& event) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.find(event) != std::string::npos && !line.empty() && line[0] >= '0' &&
            line[0] <= '9')
            return std::atof(line.c_str());
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: orvex-bench-clients raw[+NS]|orvex N MILLISECONDS [HOST_PID]\n", stderr);
        return 2;
    }
    const std::string_view side = argv[1];
    const bool raw = side.starts_with("raw");
    const int64_t workNs = side.starts_with("raw+") ? std::atoll(argv[1] + 4) : 0;
    const int clients = std::atoi(argv[2]);
    const int ms = std::atoi(argv[3]);
    std::vector<pid_t> watched;
    if (argc > 4)
        watched.push_back(std::atoi(argv[4]));
    std::signal(SIGPIPE, SIG_IGN);
    int go[2];
    int reports[2];
    if (clients < 1 || ms < 1 || ::pipe(go) != 0 || ::pipe(reports) != 0)
        return 2;
    std::vector<pid_t> children;
    for (int i = 0; i < clients; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            runClient(raw, workNs, ms, go[0], reports[1]);
            ::_exit(0);
        }
        children.push_back(child);
        watched.push_back(child);
    }
    bool ok = true;
    for (int i = 0; i < clients; ++i) {
        Report ready;
        ok = ok && ::read(reports[0], &ready, sizeof ready) == sizeof ready;
        if (ready.server > 0)
            watched.push_back(ready.server);
    }
    const std::string perfFile = "/tmp/orvex-bench-clients." + std::to_string(::getpid());
    const bool counting = std::getenv("ORVEX_BENCH_NO_COUNTERS") == nullptr;
    const pid_t perf = counting ? startPerf(watched, perfFile) : -1;
    if (counting)
        ::usleep(300000);  // perf attaches
    const std::string starts(static_cast<size_t>(clients), 'g');
    ok = ok && ::write(go[1], starts.data(), starts.size()) == static_cast<ssize_t>(clients);
    long calls = 0;
    for (int i = 0; i < clients; ++i) {
        Report done;
        ok = ok && ::read(reports[0], &done, sizeof done) == sizeof done && done.calls >= 0;
        calls += done.calls;
    }
    if (perf > 0) {
        ::kill(perf, SIGINT);
        ::waitpid(perf, nullptr, 0);
    }
    for (pid_t child : children)
        ::waitpid(child, nullptr, 0);
    if (!ok || calls == 0) {
        std::fputs("orvex-bench-clients: a client failed\n", stderr);
        return 1;
    }
    const double syscalls = perfCount(perfFile, "raw_syscalls:sys_enter");
    const double switches = perfCount(perfFile, "context-switches");
    const double cpuMs = perfCount(perfFile, "task-clock");
    ::unlink(perfFile.c_str());
    auto perCall = [&](double count) {
        return count < 0 ? std::string("-") : std::to_string(count / static_cast<double>(calls));
    };
    std::printf("calls_per_s=%.0f syscalls_per_call=%s switches_per_call=%s cpu_us_per_call=%s\n",
                static_cast<double>(calls) * 1000.0 / ms, perCall(syscalls).c_str(),
                perCall(switches).c_str(), perCall(cpuMs < 0 ? cpuMs : cpuMs * 1000).c_str());
    return 0;
}
