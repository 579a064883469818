// Deterministic mutation of parcel bytes: every mutant of a set of seed parcels is
// either accepted whole (and then prints, reads item by item to the end, and
// re-encodes to the same bytes) or rejected with a readable valid prefix, never
// reads out of bounds (run it under the address sanitizer), closes the fds it does
// not keep, and decodes within a generous CPU bound (a hang guard, not a speed
// target).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_output.h"
#include "platform/ipc.h"

namespace platform {
namespace {

using testing::printed;

// This is the budget of process CPU seconds per mutant, covering decoding and printing together.
constexpr double kCpuBoundSeconds = 0.05;

// Process CPU time is used, so time spent blocked or time used by other processes does not count
// against the bound.
double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class MutationHarness {
  public:
    // The one /dev/null descriptor stays open for the whole run and is only duplicated, never
    // handed out itself.
    MutationHarness() : mDevNull(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

    // F_DUPFD_CLOEXEC with a minimum of 0 returns the lowest free descriptor number, with
    // close-on-exec set.
    UniqueFd freshFd() const { return UniqueFd(::fcntl(mDevNull.get(), F_DUPFD_CLOEXEC, 0)); }

    // Decodes one mutant with `fdCount` fds and checks everything about the result.
    void check(const std::vector<uint8_t>& bytes, size_t fdCount, const std::string& what) {
        ++mMutants;
        std::vector<UniqueFd> fds;
        std::vector<int> raw;
        // The raw numbers are kept because the UniqueFds are moved into the parcel. Afterwards,
        // F_GETFD on each number shows whether it is still open.
        for (size_t i = 0; i < fdCount; ++i) {
            fds.push_back(freshFd());
            raw.push_back(fds.back().get());
        }
        Parcel parcel;
        // Printing is timed together with decoding, because a hang in either one must trip the
        // bound.
        const double start = cpuSeconds();
        const status_t status = parcel.setData(bytes.data(), bytes.size(), std::move(fds));
        const std::string text = printed(parcel);
        const double elapsed = cpuSeconds() - start;
        ASSERT_LT(elapsed, kCpuBoundSeconds) << what;
        ASSERT_TRUE(status == STATUS_OK || status == STATUS_BAD_VALUE) << what << ": " << status;
        ASSERT_LE(parcel.validSize(), parcel.dataSize()) << what;
        // Even a rejected parcel reports the full input size; only validSize marks the decodable
        // prefix.
        ASSERT_EQ(parcel.dataSize(), bytes.size()) << what;
        ASSERT_TRUE(text.starts_with("Parcel(") && text.ends_with(")")) << what << ": " << text;
        // The printed form must stay on one line, even for strings that hold a newline, such as
        // the seed with "\n".
        ASSERT_EQ(text.find('\n'), std::string::npos) << what;
        const bool whole = parcel.validSize() == parcel.dataSize();
        ASSERT_EQ(text.find("<malformed: ") != std::string::npos, !whole) << what << ": " << text;
        if (!whole) {
            // For 10 input bytes with 4 valid ones, the text must end with "<malformed: 6 bytes at
            // offset 4>)".
            const std::string tail =
                "<malformed: " + std::to_string(bytes.size() - parcel.validSize()) +
                " bytes at offset " + std::to_string(parcel.validSize()) + ">)";
            ASSERT_TRUE(text.ends_with(tail)) << what << ": " << text;
        }
        // Fds the parcel kept stay open; the others are closed.
        const size_t kept = parcel.objectFds().size();
        ASSERT_LE(kept, fdCount) << what;
        // The parcel keeps the first `kept` descriptors it was given. Descriptor i must be open
        // exactly when i < kept.
        for (size_t i = 0; i < raw.size(); ++i) {
            ASSERT_EQ(::fcntl(raw[i], F_GETFD) != -1, i < kept) << what << ": fd " << i;
        }

        // Read every item of the valid part, re-encoding as we go.
        Parcel again;
        // Each item is copied into `again`, and the loop stops at None, which must sit at the end
        // of the valid prefix.
        while (parcel.peekItem() != ParcelItem::None)
            ASSERT_EQ(copyParcelItem(parcel, &again), STATUS_OK) << what;
        const size_t objects = again.objectFds().size();
        ASSERT_EQ(parcel.readPosition(), parcel.validSize()) << what;
        ASSERT_EQ(objects, kept) << what;
        // The rebuilt copy must equal the first validSize input bytes, so the valid prefix
        // re-encodes to exactly the same bytes.
        ASSERT_EQ(again.dataSize(), parcel.validSize()) << what;
        ASSERT_TRUE(std::equal(again.data(), again.data() + again.dataSize(), bytes.begin()))
            << what;
        // Acceptance requires the whole byte range and every given descriptor to be used.
        if (status == STATUS_OK) {
            ASSERT_TRUE(whole) << what;
            ASSERT_EQ(kept, fdCount) << what;
            ++mAccepted;
        } else {
            // A rejection needs a reason: either a malformed suffix or descriptors that were
            // passed but not kept.
            ASSERT_TRUE(!whole || kept < fdCount) << what;
        }
    }

    // These counters are read by the final expectations, which require both outcomes to occur
    // often.
    size_t mutants() const { return mMutants; }
    size_t accepted() const { return mAccepted; }

  private:
    UniqueFd mDevNull;
    size_t mMutants = 0;
    size_t mAccepted = 0;
};

// Where the tags and unit counts of a seed's items are.
struct Layout {
    // These are the offsets of the item tags the walk visits, and they are the positions the tag
    // mutations overwrite.
    std::vector<size_t> tags;
    std::vector<size_t> counts;        // offsets of unit-count words
    // For a string whose tag is at offset 0 in a 12-byte parcel, this is (12 - 0 - 8) / 2 = 2.
    std::vector<uint32_t> unitsAfter;  // units that would fit after each count word
};

Layout layoutOf(const Parcel& parcel) {
    Layout layout;
    const size_t size = parcel.dataSize();
    // The walk starts from the beginning of the seed. The bytes used for mutation were copied from
    // the seed earlier.
    parcel.setReadPosition(0);
    while (parcel.peekItem() != ParcelItem::None) {
        const size_t pos = parcel.readPosition();
        layout.tags.push_back(pos);
        const ParcelItem item = parcel.peekItem();
        if (item == ParcelItem::String16 || item == ParcelItem::InterfaceToken) {
            // The unit-count word comes right after the 4-byte tag.
            layout.counts.push_back(pos + 4);
            // The tag and count words (8 bytes) are subtracted, and what remains is halved for
            // 16-bit units.
            layout.unitsAfter.push_back(static_cast<uint32_t>((size - pos - 8) / 2));
        }
        // Skip the item without taking fds: a rebuilt copy reads them.
        String16 text;
        int32_t value;
        if (item == ParcelItem::Int32) {
            (void)parcel.readInt32(&value);
        } else if (item == ParcelItem::String16) {
            (void)parcel.readString16(&text);
        } else if (item == ParcelItem::InterfaceToken) {
            (void)parcel.readInterfaceToken(&text);
        } else if (item == ParcelItem::Object || item == ParcelItem::NullObject) {
            // Objects and null objects are stepped over as one 4-byte tag word, so no descriptor
            // is read from the seed.
            parcel.setReadPosition(pos + 4);
        } else {
            // Every other kind of item is skipped by copying it into a parcel that is thrown away.
            Parcel scratch;
            (void)copyParcelItem(parcel, &scratch);
        }
    }
    return layout;
}

using Builder = std::function<void(Parcel&, const MutationHarness&)>;

// Each builder writes one seed. Seeds that carry descriptors take fresh ones from the harness, so
// the seed's fd count is real.
std::vector<Builder> seeds() {
    auto s16 = [](const char* utf8) { return String16(utf8); };
    std::vector<Builder> list;
    auto add = [&](Builder builder) { list.push_back(std::move(builder)); };
    // The empty parcel has no bytes to mutate, so only the fd-count checks apply to it.
    add([](Parcel&, const MutationHarness&) {});
    add([](Parcel& p, const MutationHarness&) { (void)p.writeInt32(7); });
    add([](Parcel& p, const MutationHarness&) { (void)p.writeInt32(-1); });
    add([&](Parcel& p, const MutationHarness&) { (void)p.writeString16(s16("")); });
    add([&](Parcel& p, const MutationHarness&) { (void)p.writeString16(s16("a")); });
    add([&](Parcel& p, const MutationHarness&) { (void)p.writeString16(s16("ab")); });
    add([&](Parcel& p, const MutationHarness&) { (void)p.writeString16(s16("abc")); });
    add([&](Parcel& p, const MutationHarness&) { (void)p.writeInterfaceToken(s16("x.Y")); });
    // An empty UniqueFd here and a real descriptor in the next seed give both object forms as
    // seeds.
    add([](Parcel& p, const MutationHarness&) { (void)p.writeObjectFd(UniqueFd()); });
    add([](Parcel& p, const MutationHarness& h) { (void)p.writeObjectFd(h.freshFd()); });
    add([&](Parcel& p, const MutationHarness&) {
        (void)p.writeInterfaceToken(s16("demo.Echo"));
        (void)p.writeInt32(3);
        (void)p.writeString16(s16("hi"));
    });
    // Three real descriptors and one empty one, in mixed order.
    add([&](Parcel& p, const MutationHarness& h) {
        (void)p.writeObjectFd(h.freshFd());
        (void)p.writeObjectFd(h.freshFd());
        (void)p.writeObjectFd(UniqueFd());
        (void)p.writeObjectFd(h.freshFd());
    });
    add([&](Parcel& p, const MutationHarness& h) {
        (void)p.writeInt32(-1);
        (void)p.writeString16(s16("name"));
        (void)p.writeObjectFd(h.freshFd());
        (void)p.writeInt32(0);
    });
    add([&](Parcel& p, const MutationHarness&) {
        (void)p.writeString16(s16("\xF0\x9F\x98\x80 \xC3\xA9\"\\\n"));
    });
    // The unpaired 0xD800, a 0 unit and 0xFFFF must still print and round-trip.
    add([&](Parcel& p, const MutationHarness&) {
        const char16_t units[] = {0xD800, 0, 0xFFFF};
        (void)p.writeString16(String16(units, 3));
    });
    add([&](Parcel& p, const MutationHarness&) {
        for (int i = 0; i < 12; ++i)
            (void)p.writeInt32(i * 1000003);
    });
    add([&](Parcel& p, const MutationHarness&) {
        for (int i = 0; i < 8; ++i)
            (void)p.writeObjectFd(UniqueFd());
    });
    // Longer strings give many byte positions inside one payload. The second string has an odd
    // unit count.
    add([&](Parcel& p, const MutationHarness&) {
        (void)p.writeString16(String16(std::u16string(70, u'w').data(), 70));
    });
    add([&](Parcel& p, const MutationHarness&) {
        (void)p.writeString16(String16(std::u16string(131, u'v').data(), 131));
    });
    add([&](Parcel& p, const MutationHarness&) {
        (void)p.writeString16(s16("a"));
        (void)p.writeString16(s16("bc"));
        (void)p.writeString16(s16("def"));
    });
    add([&](Parcel& p, const MutationHarness&) {
        (void)p.writeInterfaceToken(s16("t"));
        (void)p.writeInterfaceToken(s16("tt"));
    });
    add([&](Parcel& p, const MutationHarness& h) {
        (void)p.writeInterfaceToken(s16("intent.Record"));
        (void)p.writeString16(s16("action"));
        (void)p.writeString16(s16("view"));
        (void)p.writeInt32(2);
        (void)p.writeObjectFd(UniqueFd());
        (void)p.writeObjectFd(h.freshFd());
    });
    // Both int32 extremes.
    add([&](Parcel& p, const MutationHarness&) {
        (void)p.writeInt32(INT32_MIN);
        (void)p.writeInt32(INT32_MAX);
    });
    add([&](Parcel& p, const MutationHarness&) {
        (void)p.writeString16(s16(""));
        (void)p.writeString16(s16(""));
        (void)p.writeObjectFd(UniqueFd());
    });
    add([&](Parcel& p, const MutationHarness& h) {
        (void)p.writeObjectFd(h.freshFd());
        (void)p.writeString16(s16("after object"));
    });
    add([&](Parcel& p, const MutationHarness&) {
        (void)p.writeInt32(4);
        (void)p.writeString16(s16("four"));
        (void)p.writeInt32(5);
        (void)p.writeString16(s16("five!"));
    });
    add([&](Parcel& p, const MutationHarness&) {
        (void)p.writeString16(s16("\x01\x02\x7F"));
        (void)p.writeInterfaceToken(s16("\t\r"));
    });
    add([&](Parcel& p, const MutationHarness& h) {
        for (int i = 0; i < 5; ++i) {
            (void)p.writeInt32(i);
            (void)p.writeObjectFd(i % 2 == 0 ? h.freshFd() : UniqueFd());
        }
    });
    // A string made of a single 0 unit.
    add([&](Parcel& p, const MutationHarness&) {
        (void)p.writeString16(String16(std::u16string(1, u'\0').data(), 1));
    });
    add([&](Parcel& p, const MutationHarness&) {
        (void)p.writeInterfaceToken(s16("svc"));
        (void)p.writeInt32(1);
        (void)p.writeInt32(2);
        (void)p.writeString16(s16("x"));
        (void)p.writeInt32(-1);
        (void)p.writeObjectFd(UniqueFd());
    });
    // The later item types, lists and records (nested, and around fds).
    add([&](Parcel& p, const MutationHarness&) {
        (void)p.writeInt64(INT64_MIN);
        (void)p.writeBool(true);
        (void)p.writeDouble(-0.5);
    });
    // Byte-array sizes below, at and above four bytes.
    for (size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}}) {
        // `size` is captured by value. A reference would dangle once the loop moves on.
        add([size](Parcel& p, const MutationHarness&) {
            const uint8_t bytes[] = {1, 0x80, 0xFF, 0, 7};
            (void)p.writeByteArray(bytes, size);
        });
    }
    // Descriptors before and after a list, so descriptor order must be kept across a list.
    add([&](Parcel& p, const MutationHarness& h) {
        (void)p.writeFileDescriptor(h.freshFd());
        (void)p.beginList(ParcelItem::Int32);
        (void)p.writeInt32(1);
        (void)p.writeInt32(2);
        (void)p.endList();
        (void)p.writeFileDescriptor(h.freshFd());
    });
    // Records nested inside a list inside a record, with a descriptor at the innermost level,
    // followed by a top-level bool.
    add([&](Parcel& p, const MutationHarness& h) {
        (void)p.beginRecord();
        (void)p.writeString16(s16("f"));
        (void)p.beginList(ParcelItem::Record);
        (void)p.beginRecord();
        (void)p.writeObjectFd(h.freshFd());
        (void)p.endRecord();
        (void)p.endList();
        (void)p.beginRecord();
        (void)p.endRecord();
        (void)p.endRecord();
        (void)p.writeBool(false);
    });
    // A list of byte arrays that includes an empty one.
    add([&](Parcel& p, const MutationHarness&) {
        const uint8_t bytes[] = {9, 8, 7};
        (void)p.beginList(ParcelItem::ByteArray);
        (void)p.writeByteArray(bytes, 3);
        (void)p.writeByteArray(bytes, 0);
        (void)p.endList();
    });
    return list;
}

TEST(ParcelMutation, EveryMutantIsAcceptedWholeOrRejectedSafely) {
    MutationHarness harness;
    const std::vector<Builder> builders = seeds();
    // This guards against seeds() losing most of its seed set.
    ASSERT_GE(builders.size(), 30u);
    // Every value from 0 to 13 plus 0x100 and two with the top bit set, so tags both in and out of
    // range are tried.
    const uint32_t tagValues[] = {0, 1,  2,  3,  4,  5,     6,           7,          8,
                                  9, 10, 11, 12, 13, 0x100, 0x80000000u, 0xFFFFFFFFu};
    for (size_t s = 0; s < builders.size(); ++s) {
        Parcel seed;
        builders[s](seed, harness);
        const std::vector<uint8_t> original(seed.data(), seed.data() + seed.dataSize());
        // This is the number of descriptors the seed's encoding needs, and the count the later
        // mutants are given.
        const size_t fdCount = seed.objectFds().size();
        const Layout layout = layoutOf(seed);
        const std::string where = "seed " + std::to_string(s);

        // The seed itself, and with too few or too many fds.
        for (size_t fds = 0; fds <= fdCount + 2; ++fds) {
            harness.check(original, fds, where + " with " + std::to_string(fds) + " fds");
            // An ASSERT inside check() only returns from check(), so the test stops here to avoid
            // repeating one failure thousands of times.
            if (::testing::Test::HasFatalFailure())
                return;
        }
        // Every prefix.
        for (size_t length = 0; length < original.size(); ++length) {
            const std::vector<uint8_t> cut(original.begin(),
                                           original.begin() + static_cast<ptrdiff_t>(length));
            harness.check(cut, fdCount, where + " cut at " + std::to_string(length));
            if (::testing::Test::HasFatalFailure())
                return;
        }
        // Every byte, a few values each.
        for (size_t i = 0; i < original.size(); ++i) {
            const uint8_t b = original[i];
            // The four values flip the low bit, flip the top bit, set 0 and set 0xFF, and
            // unchanged values are skipped. For b=0 the values tried are 1, 0x80 and 0xFF.
            for (uint8_t value :
                 {uint8_t(b ^ 0x01), uint8_t(b ^ 0x80), uint8_t(0), uint8_t(0xFF)}) {
                if (value == b)
                    continue;
                std::vector<uint8_t> mutant = original;
                mutant[i] = value;
                harness.check(mutant, fdCount,
                              where + " byte " + std::to_string(i) + "=" + std::to_string(value));
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
        // This writes `value` little-endian into the four bytes starting at `at`.
        auto setWord = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
            for (size_t k = 0; k < 4; ++k)
                bytes[at + k] = uint8_t(value >> (8 * k));
        };
        // Every unit count: small, huge, and just past what the bytes hold.
        for (size_t c = 0; c < layout.counts.size(); ++c) {
            const uint32_t fit = layout.unitsAfter[c];
            // The values are small counts, counts near 2^32, and counts just or far past what
            // fits. With fit 2, the last three are 3, 4 and 104.
            for (uint32_t value :
                 {0u, 1u, 2u, 3u, 0xFFFFFFFFu, 0xFFFFFFFEu, fit + 1, fit + 2, 2 * fit + 100}) {
                std::vector<uint8_t> mutant = original;
                setWord(mutant, layout.counts[c], value);
                harness.check(mutant, fdCount,
                              where + " count@" + std::to_string(layout.counts[c]) + "=" +
                                  std::to_string(value));
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
        // Every tag replaced by each tag value and a few invalid ones.
        for (size_t at : layout.tags) {
            for (uint32_t value : tagValues) {
                std::vector<uint8_t> mutant = original;
                setWord(mutant, at, value);
                // Each tag mutant also gets one extra descriptor, so a tag turned into an object
                // tag has a descriptor available.
                for (size_t fds : {fdCount, fdCount + 1}) {
                    harness.check(mutant, fds,
                                  where + " tag@" + std::to_string(at) + "=" +
                                      std::to_string(value) + " fds " + std::to_string(fds));
                    if (::testing::Test::HasFatalFailure())
                        return;
                }
            }
        }
    }
    // The mutations reach both outcomes.
    EXPECT_GT(harness.accepted(), 100u);
    // Over 1000 rejections and over 100 acceptances show the mutations exercise both paths.
    EXPECT_GT(harness.mutants() - harness.accepted(), 1000u);
}

}  // namespace
}  // namespace platform
