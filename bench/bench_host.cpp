// A service host for the benchmarks: registers one echo object under COUNT names
// (bench.0 .. bench.COUNT-1) with the manager at $ORVEX_SERVICE_MANAGER, writes
// READY_FILE once every registration has been answered, and serves until SIGTERM.
// Given "tally" after them, it also serves the tally, generated (bench.typed) and
// hand-written (bench.hand).
// $ORVEX_BENCH_HOST_THREADS, when set, overrides the host's number of loop threads
// (for comparing thread counts; the figures use the default).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "echo_object.h"
#include "tally.h"

using platform::ServiceHost;
using platform::sp;
using platform::String16;

int main(int argc, char** argv) {
    const bool tally = argc == 4 && std::string(argv[3]) == "tally";
    if ((argc != 3 && !tally) || std::atoi(argv[1]) < 1) {
        std::fputs("usage: orvex-bench-host COUNT READY_FILE [tally]\n", stderr);
        return 2;
    }
    int count = std::atoi(argv[1]);
    // Each registration keeps a connection open: 1,000 names need 1,000 fds.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    sp<bench::EchoObject> echo = sp<bench::EchoObject>::make();
    ServiceHost& host = ServiceHost::instance();
    if (const char* threads = std::getenv("ORVEX_BENCH_HOST_THREADS")) {
        platform::HostOptions options;
        options.workerThreads = std::atoi(threads);
        if (host.configure(options) != platform::STATUS_OK) {
            std::fprintf(stderr, "bench-host: ORVEX_BENCH_HOST_THREADS out of range\n");
            return 2;
        }
    }
    for (int i = 0; i < count; ++i) {
        std::string name = "bench." + std::to_string(i);
        platform::status_t status = host.addService(String16(name.c_str()), echo);
        if (status != platform::STATUS_OK) {
            std::fprintf(stderr, "orvex-bench-host: addService %s: %s\n", name.c_str(),
                         platform::statusText(status));
            return 1;
        }
    }
    if (tally && (host.addService(String16("bench.typed"), bench::makeGeneratedTally()) !=
                      platform::STATUS_OK ||
                  host.addService(String16("bench.hand"), sp<bench::HandWrittenTally>::make()) !=
                      platform::STATUS_OK)) {
        std::fputs("orvex-bench-host: cannot register the tallies\n", stderr);
        return 1;
    }
    if (FILE* ready = std::fopen(argv[2], "w")) {
        std::fclose(ready);
    }
    return host.run() == platform::STATUS_OK ? 0 : 1;
}
