// Times a whole program from outside: fork, exec, wait, on CLOCK_MONOTONIC, over
// repeated runs after a warm-up, and reads each run's peak RSS from wait4.
//
//   orvex-bench-proc [--runs N] [--warmup N] [--status S] [--baseline PATH]
//                    -- PROGRAM [ARGS...]
//
// Prints one line of key=value pairs: runs, median_us, p10_us, p90_us, min_us,
// rss_kib (median of ru_maxrss) and rss_max_kib. With --baseline, that program (no
// arguments, e.g. /bin/true) runs alternately with PROGRAM and its median is
// printed as baseline_us, so a machine shared with other work loads both alike.
// The program's standard output goes to /dev/null; a run that exits with another
// status than S (default 0) fails the measurement, so a broken command cannot pass
// for a fast one.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Run {
    int64_t ns = 0;
    long rssKib = 0;
    int status = -1;
};

bool runOnce(char** argv, int devNull, Run* out) {
    int64_t start = nowNs();
    pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::dup2(devNull, STDOUT_FILENO);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return false;
    }
    out->ns = nowNs() - start;
    out->rssKib = usage.ru_maxrss;
    out->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

template <typename T>
T quantile(std::vector<T> values, double q) {
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 200;
    int warmup = 20;
    int expected = 0;
    char* baseline = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (i + 1 >= argc)
            break;
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--warmup") == 0) {
            warmup = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--status") == 0) {
            expected = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--baseline") == 0) {
            baseline = argv[++i];
        } else {
            break;
        }
    }
    if (i >= argc || runs < 1 || warmup < 0) {
        std::fputs(
            "usage: orvex-bench-proc [--runs N] [--warmup N] [--status S] -- PROGRAM "
            "[ARGS...]\n",
            stderr);
        return 2;
    }
    char** program = argv + i;
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0)
        return 1;

    char* baselineArgv[] = {baseline, nullptr};
    std::vector<int64_t> times;
    std::vector<int64_t> baselineTimes;
    std::vector<long> rss;
    for (int n = 0; n < warmup + runs; ++n) {
        if (baseline) {
            Run base;
            if (!runOnce(baselineArgv, devNull, &base) || base.status != 0) {
                std::fprintf(stderr, "orvex-bench-proc: baseline %s failed\n", baseline);
                return 1;
            }
            if (n >= warmup)
                baselineTimes.push_back(base.ns);
        }
        Run run;
        if (!runOnce(program, devNull, &run)) {
            std::perror("orvex-bench-proc");
            return 1;
        }
        if (run.status != expected) {
            std::fprintf(stderr, "orvex-bench-proc: %s exited with %d, expected %d\n", program[0],
                         run.status, expected);
            return 1;
        }
        if (n < warmup)
            continue;
        times.push_back(run.ns);
        rss.push_back(run.rssKib);
    }
    std::printf(
        "runs=%d median_us=%.1f p10_us=%.1f p90_us=%.1f min_us=%.1f rss_kib=%ld "
        "rss_max_kib=%ld",
        runs, static_cast<double>(quantile(times, 0.5)) / 1000.0,
        static_cast<double>(quantile(times, 0.1)) / 1000.0,
        static_cast<double>(quantile(times, 0.9)) / 1000.0,
        static_cast<double>(quantile(times, 0.0)) / 1000.0, quantile(rss, 0.5),
        *std::max_element(rss.begin(), rss.end()));
    if (baseline) {
        std::printf(" baseline_us=%.1f",
                    static_cast<double>(quantile(baselineTimes, 0.5)) / 1000.0);
    }
    std::printf("\n");
    return 0;
}
