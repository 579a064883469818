// Manager lookups on one connection: findService and listServiceNames against the
// real servicemanager at $ORVEX_SERVICE_MANAGER, where an orvex-bench-host has
// registered $ORVEX_BENCH_NAMES names (bench.0 ..), and a lookup with the first call
// that connects its reference. Beside them, raw round trips of the same request and
// reply sizes in this run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "echo_object.h"
#include "platform/ipc.h"
#include "platform/manager_protocol.h"
#include "raw_floor.h"

namespace {

using platform::sp;
using platform::String16;

int registeredNames() {
    const char* value = std::getenv("ORVEX_BENCH_NAMES");
    return value ? std::atoi(value) : 0;
}

sp<platform::ServiceManager> manager() {
    static sp<platform::ServiceManager> shared = platform::defaultServiceManager();
    return shared;
}

bench::RawPeer& rawPeer() {
    static bench::RawPeer peer;
    return peer;
}

// Encoded bytes of a string item: tag, unit count, units padded to a word.
size_t stringItemBytes(size_t units) {
    return 8 + ((units * 2 + 3) & ~size_t{3});
}

constexpr size_t kFrameHeader = 24;

// The registered names, in the order the lookups cycle through them.
std::vector<String16> benchNames(int names) {
    std::vector<String16> keys;
    for (int i = 0; i < names; ++i)
        keys.emplace_back(("bench." + std::to_string(i)).c_str());
    return keys;
}

// findService on every name in turn; with `call`, also one empty echo call on each
// reference found, which makes its connection.
void lookUp(benchmark::State& state, bool call) {
    int names = registeredNames();
    sp<platform::ServiceManager> sm = manager();
    if (!sm || names < 1) {
        state.SkipWithError("no manager, or ORVEX_BENCH_NAMES not set");
        return;
    }
    const std::vector<String16> keys = benchNames(names);
    const platform::Parcel empty;
    size_t next = 0;
    for (auto _ : state) {
        sp<platform::IObject> object = sm->findService(keys[next]);
        if (!object) {
            state.SkipWithError("a registered name was not found");
            return;
        }
        platform::Parcel reply;
        if (call && object->invoke(bench::kEchoCode, empty, &reply) != platform::STATUS_OK) {
            state.SkipWithError("a first call failed");
            return;
        }
        next = next + 1 == keys.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel(std::to_string(names) + " names");
}

void BM_FindService(benchmark::State& state) {
    lookUp(state, false);
}

void BM_FindAndCall(benchmark::State& state) {
    lookUp(state, true);
}

void BM_RawFindFloor(benchmark::State& state) {
    if (!rawPeer().ok()) {
        state.SkipWithError("no raw peer");
        return;
    }
    // Request: header, token, the longest name looked up; reply: header, the
    // registration (interface name, two int32 items for the generation).
    const size_t longestName =
        ("bench." + std::to_string(std::max(registeredNames(), 1) - 1)).size();
    size_t request =
        kFrameHeader +
        stringItemBytes(std::char_traits<char>::length(platform::kServiceManagerInterface)) +
        stringItemBytes(longestName);
    size_t reply = kFrameHeader +
                   stringItemBytes(std::char_traits<char>::length(bench::kEchoInterface)) + 2 * 8;
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        if (!bench::rawRoundTrip(rawPeer().fd(), request, reply, &buffer)) {
            state.SkipWithError("raw round trip failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_ListServiceNames(benchmark::State& state) {
    int names = registeredNames();
    sp<platform::ServiceManager> sm = manager();
    if (!sm) {
        state.SkipWithError("no manager");
        return;
    }
    for (auto _ : state) {
        platform::Vector<String16> list = sm->listServiceNames();
        if (static_cast<int>(list.size()) != names) {
            state.SkipWithError("the list does not hold every registered name");
            return;
        }
    }
    state.SetLabel(std::to_string(names) + " names");
}

void BM_RawListFloor(benchmark::State& state) {
    if (!rawPeer().ok()) {
        state.SkipWithError("no raw peer");
        return;
    }
    int names = registeredNames();
    size_t request =
        kFrameHeader +
        stringItemBytes(std::char_traits<char>::length(platform::kServiceManagerInterface));
    size_t reply = kFrameHeader + 8;
    for (int i = 0; i < names; ++i)
        reply += stringItemBytes(("bench." + std::to_string(i)).size());
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        if (!bench::rawRoundTrip(rawPeer().fd(), request, reply, &buffer)) {
            state.SkipWithError("raw round trip failed");
            return;
        }
    }
    state.SetLabel(std::to_string(reply) + " reply bytes");
}

BENCHMARK(BM_FindService)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindAndCall)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawFindFloor)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListServiceNames)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawListFloor)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
