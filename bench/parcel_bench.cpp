// Parcel encode and decode, each beside a hand-written floor that moves the same
// bytes with no checks: a typical call (token, three int32, two strings) and a
// 1 MiB string.
//
// Decoding starts from bytes as the transport receives them: prepareReceive(), a
// copy standing in for recv(), finishReceive(), then the reads. Its floor is the
// same copy plus reading the words straight out of the buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ipc.h"

namespace {

using platform::Parcel;
using platform::String16;

// In the hand-written layout, the token's 17 units make a 44-byte string item: 8 bytes of tag and
// count, then 34 bytes padded to 36.
const std::u16string kToken = u"orvex.bench.IEcho";
const std::u16string kFirst = u"hello";
// 33 units: 66 bytes padded to 68, which makes a 76-byte item.
const std::u16string kSecond = u"a somewhat longer string argument";

String16 asString16(const std::u16string& units) {
    return String16(units.data(), units.size());
}

// ---- typical call: the platform

void encodeTypical(Parcel* parcel, const String16& token, const String16& first,
                   const String16& second) {
    // DoNotOptimize keeps each write's status live so that no write can be dropped as unused; the
    // statuses are not checked here.
    benchmark::DoNotOptimize(parcel->writeInterfaceToken(token));
    benchmark::DoNotOptimize(parcel->writeInt32(7));
    benchmark::DoNotOptimize(parcel->writeInt32(-1));
    benchmark::DoNotOptimize(parcel->writeInt32(1 << 20));
    benchmark::DoNotOptimize(parcel->writeString16(first));
    benchmark::DoNotOptimize(parcel->writeString16(second));
}

// A fresh Parcel is made each iteration, so its allocation is part of the timed encode.
void BM_ParcelEncodeTypical(benchmark::State& state) {
    String16 token = asString16(kToken), first = asString16(kFirst), second = asString16(kSecond);
    for (auto _ : state) {
        Parcel parcel;
        encodeTypical(&parcel, token, first, second);
        benchmark::DoNotOptimize(parcel.data());
    }
}

void BM_ParcelDecodeTypical(benchmark::State& state) {
    // Encoded once outside the loop; each iteration decodes a copy of these bytes.
    Parcel source;
    encodeTypical(&source, asString16(kToken), asString16(kFirst), asString16(kSecond));
    size_t size = source.dataSize();
    for (auto _ : state) {
        Parcel parcel;
        // The memcpy fills the room that prepareReceive returns, as recv() would.
        std::memcpy(parcel.prepareReceive(size), source.data(), size);
        if (parcel.finishReceive({}) != platform::STATUS_OK) {
            state.SkipWithError("decode failed");
            return;
        }
        String16 token, first, second;
        int32_t a = 0, b = 0, c = 0;
        // Reads run in the order the items were written; their statuses are kept live but not
        // checked.
        benchmark::DoNotOptimize(parcel.readInterfaceToken(&token));
        benchmark::DoNotOptimize(parcel.readInt32(&a));
        benchmark::DoNotOptimize(parcel.readInt32(&b));
        benchmark::DoNotOptimize(parcel.readInt32(&c));
        benchmark::DoNotOptimize(parcel.readString16(&first));
        benchmark::DoNotOptimize(parcel.readString16(&second));
        benchmark::DoNotOptimize(second.data());
    }
    // The label reports the encoded size, so the platform and floor figures can be compared per
    // byte.
    state.SetLabel(std::to_string(size) + " bytes");
}

// ---- typical call: the floor, the same layout written and read by hand

uint8_t* putWord(uint8_t* at, uint32_t word) {
    // memcpy stores the word in host byte order and puts no alignment demand on at.
    std::memcpy(at, &word, 4);
    return at + 4;
}

// Writes the tag, the unit count, the UTF-16 units and zero padding up to a 4-byte boundary:
// "hello" is 10 bytes padded to 12, a 20-byte item.
uint8_t* putString(uint8_t* at, uint32_t tag, const std::u16string& text) {
    at = putWord(at, tag);
    at = putWord(at, static_cast<uint32_t>(text.size()));
    size_t bytes = text.size() * 2;
    std::memcpy(at, text.data(), bytes);
    size_t padded = (bytes + 3) & ~size_t{3};
    std::memset(at + bytes, 0, padded - bytes);
    return at + padded;
}

// Writes the token with tag 5, three int32 items as tag 1 plus value, then two strings with tag 2.
// With these constants the total is 44 + 24 + 20 + 76 = 164 bytes, within the 256-byte buffers.
size_t encodeByHand(uint8_t* buffer) {
    uint8_t* at = putString(buffer, 5, kToken);
    at = putWord(putWord(at, 1), 7);
    at = putWord(putWord(at, 1), static_cast<uint32_t>(-1));
    at = putWord(putWord(at, 1), 1u << 20);
    at = putString(at, 2, kFirst);
    at = putString(at, 2, kSecond);
    return static_cast<size_t>(at - buffer);
}

void BM_FloorEncodeTypical(benchmark::State& state) {
    for (auto _ : state) {
        // A stack buffer means no allocation is timed; ClobberMemory makes the stores count as
        // observed.
        uint8_t buffer[256];
        benchmark::DoNotOptimize(encodeByHand(buffer));
        benchmark::ClobberMemory();
    }
}

uint32_t getWord(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

const uint8_t* getString(const uint8_t* at, std::u16string* out) {
    // Skips the tag word without checking it, reads the unit count from the second word, and
    // returns the pointer past the padded units.
    size_t units = getWord(at + 4);
    out->assign(reinterpret_cast<const char16_t*>(at + 8), units);
    return at + 8 + ((units * 2 + 3) & ~size_t{3});
}

void BM_FloorDecodeTypical(benchmark::State& state) {
    uint8_t source[256];
    // The 164 bytes are encoded once, outside the loop.
    size_t size = encodeByHand(source);
    for (auto _ : state) {
        uint8_t buffer[256];
        std::memcpy(buffer, source, size);
        benchmark::ClobberMemory();
        std::u16string token, first, second;
        // After the token, each int32 item is 8 bytes with its value in the second word, so the
        // values sit at +4, +12 and +20 and the first string begins at +24.
        const uint8_t* at = getString(buffer, &token);
        int32_t a = static_cast<int32_t>(getWord(at + 4));
        int32_t b = static_cast<int32_t>(getWord(at + 12));
        int32_t c = static_cast<int32_t>(getWord(at + 20));
        at = getString(at + 24, &first);
        getString(at, &second);
        benchmark::DoNotOptimize(a + b + c);
        benchmark::DoNotOptimize(second.data());
    }
}

// ---- 1 MiB string

constexpr size_t kBigUnits = (1u << 20) / 2;

void BM_ParcelEncodeString1MiB(benchmark::State& state) {
    // kBigUnits is 524,288 units, which is 1 MiB; the temporary u16string exists only to fill big.
    String16 big(std::u16string(kBigUnits, u'x').data(), kBigUnits);
    for (auto _ : state) {
        Parcel parcel;
        if (parcel.writeString16(big) != platform::STATUS_OK) {
            state.SkipWithError("write failed");
            return;
        }
        benchmark::DoNotOptimize(parcel.data());
    }
    // Bytes processed count the string's units only, not any item header.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigUnits * 2));
}

void BM_ParcelDecodeString1MiB(benchmark::State& state) {
    Parcel source;
    // A failed setup skips the benchmark rather than timing an empty decode.
    if (source.writeString16(String16(std::u16string(kBigUnits, u'x').data(), kBigUnits)) !=
        platform::STATUS_OK) {
        state.SkipWithError("write failed");
        return;
    }
    size_t size = source.dataSize();
    for (auto _ : state) {
        Parcel parcel;
        // Same receive path as the typical decode, with one 1 MiB item.
        std::memcpy(parcel.prepareReceive(size), source.data(), size);
        String16 text;
        if (parcel.finishReceive({}) != platform::STATUS_OK ||
            parcel.readString16(&text) != platform::STATUS_OK) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigUnits * 2));
}

// Floor of the encode: one copy of the units into a buffer that already exists.
void BM_FloorCopy1MiB(benchmark::State& state) {
    // The 8 bytes left ahead of the copy in "to" stand for the item's tag and count words.
    std::vector<uint8_t> from(kBigUnits * 2, 'x'), to(kBigUnits * 2 + 8);
    for (auto _ : state) {
        std::memcpy(to.data() + 8, from.data(), from.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigUnits * 2));
}

// Floor of the decode: the receive copy into the buffer and the copy out into the
// string, both into buffers that already exist.
void BM_FloorCopyTwice1MiB(benchmark::State& state) {
    std::vector<uint8_t> from(kBigUnits * 2 + 8, 'x'), buffer(kBigUnits * 2 + 8);
    std::u16string text(kBigUnits, u'\0');
    for (auto _ : state) {
        // The first copy takes the whole received buffer, header included; the second takes only
        // the units after the 8-byte header.
        std::memcpy(buffer.data(), from.data(), from.size());
        benchmark::ClobberMemory();
        std::memcpy(text.data(), buffer.data() + 8, kBigUnits * 2);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigUnits * 2));
}

// The same two copies with a fresh allocation for each, as a new Parcel and a new
// string need: shows what page faults on fresh memory add.
void BM_FloorAllocCopyTwice1MiB(benchmark::State& state) {
    std::vector<uint8_t> from(kBigUnits * 2 + 8, 'x');
    for (auto _ : state) {
        // new[] gives fresh memory every iteration, unlike the vectors that BM_FloorCopyTwice1MiB
        // reuses.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[from.size()]);
        std::memcpy(buffer.get(), from.data(), from.size());
        benchmark::ClobberMemory();
        std::u16string text(reinterpret_cast<const char16_t*>(buffer.get() + 8), kBigUnits);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigUnits * 2));
}

// Each platform benchmark is registered beside its floor, so the report lists them in pairs.
BENCHMARK(BM_ParcelEncodeTypical);
BENCHMARK(BM_FloorEncodeTypical);
BENCHMARK(BM_ParcelDecodeTypical);
BENCHMARK(BM_FloorDecodeTypical);
// The 1 MiB runs report microseconds, while the typical ones keep the default unit.
BENCHMARK(BM_ParcelEncodeString1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorCopy1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParcelDecodeString1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorCopyTwice1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorAllocCopyTwice1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

// Expands to a main that parses the benchmark flags and runs everything registered above.
BENCHMARK_MAIN();
