// Call round trips: invoke() on an object in another process against the raw
// ping-pong floor with the same payload, both measured in this run.
//
// The platform side reaches bench.0 through the manager at $ORVEX_SERVICE_MANAGER
// (an orvex-bench-host serves it); the payload is one String16 of the given number
// of bytes, echoed back. The raw side is a forked child answering length-prefixed
// requests over a socketpair of the same type (AF_UNIX, SOCK_STREAM).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "echo_object.h"
#include "platform/ipc.h"
#include "raw_floor.h"
#include "tally.h"
#include "tally.ovi.h"

namespace {

using platform::Parcel;
using platform::sp;

// Round trips of range(0) bytes each way on `peer` for the whole benchmark.
void rawRoundTrips(benchmark::State& state, const bench::RawPeer& peer) {
    if (!peer.ok()) {
        state.SkipWithError("no raw peer");
        return;
    }
    size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        if (!bench::rawRoundTrip(peer.fd(), bytes, bytes, &buffer)) {
            state.SkipWithError("raw round trip failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 2));
}

void BM_RawRoundTrip(benchmark::State& state) {
    static bench::RawPeer peer;
    rawRoundTrips(state, peer);
}

// The same with SO_SNDBUF raised to the message size on both ends, as the platform
// transport raises it for a large message: the floor for that part of the design.
void BM_RawRoundTripLargeBuffer(benchmark::State& state) {
    static bench::RawPeer peer(static_cast<int>(state.range(0) + 64));
    rawRoundTrips(state, peer);
}

sp<platform::IObject> echoObject() {
    static sp<platform::IObject> object = [] {
        sp<platform::ServiceManager> manager = platform::defaultServiceManager();
        return manager ? manager->findService(platform::String16("bench.0"))
                       : sp<platform::IObject>();
    }();
    return object;
}

void BM_Invoke(benchmark::State& state) {
    sp<platform::IObject> object = echoObject();
    if (!object) {
        state.SkipWithError("bench.0 not found: is orvex-bench-host running?");
        return;
    }
    size_t bytes = static_cast<size_t>(state.range(0));
    Parcel data;
    if (bytes > 0) {
        std::u16string units(bytes / 2, u'x');
        if (data.writeString16(platform::String16(units.data(), units.size())) !=
            platform::STATUS_OK) {
            state.SkipWithError("payload too large for a parcel");
            return;
        }
    }
    for (auto _ : state) {
        Parcel reply;
        platform::status_t status = object->invoke(bench::kEchoCode, data, &reply);
        if (status != platform::STATUS_OK || reply.dataSize() != data.dataSize()) {
            state.SkipWithError("invoke failed or the echo differs");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 2));
}

// A byte array of range(0) bytes each way: written into a fresh parcel on every
// call, echoed back (a shared one as the same memory file), and read on return
// into a vector kept across calls, as the raw floor reads into its buffer.
// writeByteArray() picks by kParcelSharedThresholdBytes, and above it fills a file
// of the process's pool once the last call's reply has let go of it; `shared`
// forces a new file sealed for good on every call, whatever the size.
void invokeBytes(benchmark::State& state, bool shared) {
    sp<platform::IObject> object = echoObject();
    if (!object) {
        state.SkipWithError("bench.0 not found: is orvex-bench-host running?");
        return;
    }
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> payload(bytes, 0x5A);
    std::vector<uint8_t> back;
    for (auto _ : state) {
        Parcel data;
        platform::status_t status = shared ? data.writeSharedByteArray(payload.data(), bytes)
                                           : data.writeByteArray(payload.data(), bytes);
        Parcel reply;
        if (status == platform::STATUS_OK)
            status = object->invoke(bench::kEchoCode, data, &reply);
        if (status == platform::STATUS_OK)
            status = reply.readByteArray(&back);
        if (status != platform::STATUS_OK || back.size() != bytes) {
            state.SkipWithError("invoke failed or the echo differs");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 2));
}

void BM_InvokeBytes(benchmark::State& state) {
    invokeBytes(state, false);
}

void BM_InvokeSharedBytes(benchmark::State& state) {
    invokeBytes(state, true);
}

sp<platform::IObject> tallyObject(const char* name) {
    sp<platform::ServiceManager> manager = platform::defaultServiceManager();
    return manager ? manager->findService(platform::String16(name)) : sp<platform::IObject>();
}

// One call of the tally through the generated client to the generated service,
// against the same call written by hand on both sides (bench.hand).
void BM_GeneratedCall(benchmark::State& state) {
    static const orvex::bench::TallyClient tally(tallyObject("bench.typed"));
    const platform::String16 name("tally");
    int32_t sum = 0;
    platform::String16 echoed;
    for (auto _ : state) {
        if (!tally || tally.add(name, 41, &sum, &echoed) != platform::STATUS_OK || sum != 42) {
            state.SkipWithError("the generated call failed");
            return;
        }
    }
}

void BM_HandWrittenCall(benchmark::State& state) {
    static const sp<platform::IObject> tally = tallyObject("bench.hand");
    const platform::String16 name("tally");
    int32_t sum = 0;
    platform::String16 echoed;
    for (auto _ : state) {
        if (!tally ||
            bench::handWrittenAdd(*tally, name, 41, &sum, &echoed) != platform::STATUS_OK ||
            sum != 42) {
            state.SkipWithError("the hand-written call failed");
            return;
        }
    }
}

BENCHMARK(BM_GeneratedCall)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandWrittenCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

void payloadSizes(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_RawRoundTrip)->Apply(payloadSizes);
BENCHMARK(BM_Invoke)->Apply(payloadSizes);
// Both forms at the sizes around the threshold, and the automatic choice beyond the
// largest parcel.
void byteArraySizes(benchmark::internal::Benchmark* b) {
    b->Arg(4 << 10)->Arg(64 << 10)->Arg(256 << 10)->Arg(512 << 10)->Arg(1 << 20);
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_InvokeBytes)->Apply(byteArraySizes)->Arg(4 << 20);
BENCHMARK(BM_InvokeSharedBytes)->Apply(byteArraySizes);
BENCHMARK(BM_RawRoundTripLargeBuffer)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);
// A fixed number of 1 MiB calls, for counting the host's page faults per call
// (perf stat -e page-faults -p HOST while this runs alone).
BENCHMARK(BM_Invoke)
    ->Name("BM_InvokeFixed100")
    ->Arg(1 << 20)
    ->Iterations(100)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
