// Code generated from typed.ovi, run between this process (the client, and a probe
// service of its own) and typed-service: every type crosses, callbacks and one-way
// calls arrive, the service's errors come back as values, a call is bounded by its
// own timeout, arguments are checked before the service sees them, and the
// service answers with its definition.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>

#include "test_support.h"
#include "typed.ovi.h"

using namespace orvex::test;
using namespace orvex::typed;
using namespace platform;
using orvex::geometry::Point;

namespace {

class TypedInterface : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(platform.ready());
        platform.startHost({ORVEX_TYPED_SERVICE});
        ASSERT_TRUE(platform.waitForService("typed"));
        typed = TypedClient(platform.manager()->findService(String16("typed")));
        ASSERT_TRUE(typed);
    }

    // A hand-written call: the token, then whatever `fill` writes.
    status_t rawCall(uint32_t code, const std::function<status_t(Parcel*)>& fill,
                     const char* token = ITyped::kName, Parcel* reply = nullptr) {
        Parcel data;
        Parcel ignored;
        EXPECT_EQ(data.writeInterfaceToken(String16(token)), STATUS_OK);
        EXPECT_EQ(fill(&data), STATUS_OK);
        return typed.object()->invoke(code, data, reply != nullptr ? reply : &ignored);
    }
    // Items written one after another, stopping at the first failure.
    static status_t writeAll(std::initializer_list<std::function<status_t()>> writes) {
        status_t status = STATUS_OK;
        for (const auto& write : writes)
            status = status == STATUS_OK ? write() : status;
        return status;
    }

    TestPlatform platform;
    TypedClient typed;
};

class Probe : public ProbeService {
  public:
    std::atomic<int32_t> last{0};

  protected:
    status_t poke(int32_t value, ServiceCall& call) override {
        EXPECT_TRUE(call.oneWay());
        last = value;
        return STATUS_OK;
    }
};

TEST_F(TypedInterface, EveryTypeCrossesAndComesBack) {
    int32_t a = 0;
    int64_t b = 0;
    bool c = false;
    double d = 0;
    ASSERT_EQ(typed.scalars(41, ITyped::BIG, false, ITyped::HALF, &a, &b, &c, &d), STATUS_OK);
    EXPECT_EQ(a, 42);
    EXPECT_EQ(b, 10000000000);
    EXPECT_TRUE(c);
    EXPECT_EQ(d, 0.25);

    String16 s;
    std::vector<uint8_t> raw;
    ASSERT_EQ(typed.text(String16(ITyped::GREETING), {1, 2, 3}, &s, &raw), STATUS_OK);
    EXPECT_EQ(utf8Of(s), String8("hello \"typed\"!"));
    EXPECT_EQ(raw, (std::vector<uint8_t>{3, 2, 1}));

    std::optional<String16> same;
    ASSERT_EQ(typed.maybe(String16("here"), &same), STATUS_OK);
    EXPECT_EQ(same, String16("here"));
    ASSERT_EQ(typed.maybe(std::nullopt, &same), STATUS_OK);
    EXPECT_FALSE(same);

    std::vector<int32_t> doubled;
    ASSERT_EQ(typed.lists({1, -2, 3}, {String16("x"), String16("y")}, &doubled), STATUS_OK);
    EXPECT_EQ(doubled, (std::vector<int32_t>{2, -4, 6, 2}));

    TempDir dir;
    const std::string path = dir.path("file");
    {
        UniqueFd file(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
        ASSERT_EQ(::write(file.get(), "from the file", 13), 13);
    }
    Bag bag;
    bag.big = -7;
    bag.flag = true;
    bag.ratio = 1.5;
    bag.blob = {9, 8};
    bag.points = {{1, 2}, {3, 4}};
    bag.table = {{String16("a")}, {}, {String16("b"), String16("c")}};
    bag.switches = {true, false, true};
    bag.file = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Bag back;
    ASSERT_EQ(typed.bag(bag, &back), STATUS_OK);
    EXPECT_EQ(utf8Of(back.label), String8("from the file"));
    EXPECT_EQ(back.big, -7);
    EXPECT_TRUE(back.flag);
    EXPECT_EQ(back.ratio, 1.5);
    EXPECT_EQ(back.blob, bag.blob);
    ASSERT_EQ(back.points.size(), 2u);
    EXPECT_EQ(back.points[1].y, 4);
    EXPECT_EQ(back.table.size(), 3u);
    EXPECT_EQ(back.table[2].size(), 2u);
    EXPECT_EQ(back.switches, bag.switches);
    EXPECT_TRUE(back.file);
    EXPECT_FALSE(back.anything);
}

TEST_F(TypedInterface, CallbacksAndOneWayCallsArriveTypedByTheirInterface) {
    auto probe = sp<Probe>::make();
    ProbeClient same;
    ASSERT_EQ(typed.callBack(probe, 17, &same), STATUS_OK);
    EXPECT_TRUE(waitUntil([&] { return probe->last == 17; }, 5000));
    // The reference the service hands back leads to the same probe.
    ASSERT_TRUE(same);
    ASSERT_EQ(same.poke(18), STATUS_OK);
    EXPECT_TRUE(waitUntil([&] { return probe->last == 18; }, 5000));

    ASSERT_EQ(typed.poke(), STATUS_OK);
    ASSERT_EQ(typed.poke(), STATUS_OK);
    int32_t pokes = 0;
    EXPECT_TRUE(waitUntil([&] { return typed.pokes(&pokes) == STATUS_OK && pokes == 2; }, 5000));
}

TEST_F(TypedInterface, ServiceErrorsAreValuesAndEachCallHasItsOwnTimeout) {
    ServiceError error;
    EXPECT_EQ(typed.refuse(String16("not today"), {.error = &error}), STATUS_SERVICE_ERROR);
    EXPECT_EQ(error.code, ITyped::REFUSED);
    EXPECT_EQ(utf8Of(error.message), String8("not today"));

    // The same from a service in this process.
    class Refuser : public ProbeService {
        status_t poke(int32_t value, ServiceCall& call) override { return call.fail(value, "no"); }
    };
    Parcel data;
    Parcel reply;
    ASSERT_EQ(data.writeInterfaceToken(String16(IProbe::kName)), STATUS_OK);
    ASSERT_EQ(data.writeInt32(3), STATUS_OK);
    EXPECT_EQ(
        invokeTyped(sp<Refuser>::make().get(), IProbe::kPoke, data, &reply, 0, {.error = &error}),
        STATUS_SERVICE_ERROR);
    EXPECT_EQ(error.code, 3);

    EXPECT_EQ(typed.sleep(1000, {.timeoutMs = 200}), STATUS_TIMED_OUT);
    EXPECT_EQ(typed.sleep(10, {.timeoutMs = 5000}), STATUS_OK);
    EXPECT_EQ(TypedClient().pokes(nullptr), STATUS_DEAD_OBJECT);
}

TEST_F(TypedInterface, ArgumentsAreCheckedBeforeTheServiceRuns) {
    auto nothing = [](Parcel*) { return STATUS_OK; };
    EXPECT_EQ(rawCall(ITyped::kSleep, nothing), STATUS_NOT_ENOUGH_DATA);
    EXPECT_EQ(rawCall(ITyped::kSleep, [](Parcel* p) { return p->writeInt64(5); }), STATUS_BAD_TYPE);
    EXPECT_EQ(rawCall(ITyped::kSleep,
                      [](Parcel* p) {
                          status_t status = p->writeInt32(1);
                          return status == STATUS_OK ? p->writeInt32(2) : status;
                      }),
              STATUS_BAD_VALUE);  // an argument the method does not have
    // A reference the interface says may not be null.
    EXPECT_EQ(rawCall(ITyped::kCallBack,
                      [](Parcel* p) {
                          status_t status = p->writeStrongObject(nullptr);
                          return status == STATUS_OK ? p->writeInt32(1) : status;
                      }),
              STATUS_BAD_VALUE);
    // A list of the wrong element type.
    EXPECT_EQ(rawCall(ITyped::kLists,
                      [](Parcel* p) {
                          status_t status = p->beginList(ParcelItem::Int64);
                          return status == STATUS_OK ? p->endList() : status;
                      }),
              STATUS_BAD_TYPE);
    EXPECT_EQ(rawCall(ITyped::kSleep, nothing, "orvex.test.IOther"), STATUS_BAD_INTERFACE);
    EXPECT_EQ(rawCall(99, nothing), STATUS_UNKNOWN_CODE);
}

// An array is an Int32 count and the items; a count past the bound is refused
// before any item is read, on either side.
TEST_F(TypedInterface, ArraysAreCountedAndBounded) {
    std::vector<String16> reversed;
    ASSERT_EQ(typed.counted({String16("a"), String16("b"), String16("c")}, &reversed), STATUS_OK);
    EXPECT_EQ(reversed, (std::vector<String16>{String16("c"), String16("b"), String16("a")}));
    ASSERT_EQ(typed.counted({}, &reversed), STATUS_OK);
    EXPECT_TRUE(reversed.empty());
    EXPECT_EQ(typed.counted(std::vector<String16>(5, String16("x")), &reversed), STATUS_TOO_LARGE);
    for (const int32_t count : {5, -1}) {
        EXPECT_EQ(rawCall(ITyped::kCounted,
                          [count](Parcel* p) {
                              return writeAll({[&] { return p->writeInt32(count); },
                                               [&] { return p->writeString16(String16("x")); }});
                          }),
                  STATUS_BAD_VALUE)
            << count;
    }
}

// A union travels as the item of its alternative, and is read by that item's type.
TEST_F(TypedInterface, UnionsAreToldApartByTheirItemType) {
    Scalar same;
    ASSERT_EQ(typed.pick(String16("word"), &same), STATUS_OK);
    EXPECT_EQ(std::get<String16>(same), String16("word"));
    ASSERT_EQ(typed.pick(int32_t{21}, &same), STATUS_OK);
    EXPECT_EQ(std::get<int32_t>(same), 42);
    ASSERT_EQ(typed.pick(0.75, &same), STATUS_OK);
    EXPECT_EQ(std::get<double>(same), 0.75);
    ASSERT_EQ(typed.pick(Point{3, 4}, &same), STATUS_OK);
    EXPECT_EQ(std::get<Point>(same).y, 4);
    // An item of a type the union does not have, and none at all.
    EXPECT_EQ(rawCall(ITyped::kPick, [](Parcel* p) { return p->writeInt64(1); }), STATUS_BAD_VALUE);
    EXPECT_EQ(rawCall(ITyped::kPick, [](Parcel*) { return STATUS_OK; }), STATUS_BAD_VALUE);
}

TEST_F(TypedInterface, SharedBytesTravelInASealedMemoryFile) {
    std::vector<uint8_t> sealed;
    ASSERT_EQ(typed.seal({7, 8, 9}, &sealed), STATUS_OK);
    EXPECT_EQ(sealed, (std::vector<uint8_t>{7, 8, 9}));
    // Small as they are, they come back shared; inline bytes are taken too.
    Parcel reply;
    ASSERT_EQ(rawCall(
                  ITyped::kSeal,
                  [](Parcel* p) {
                      const uint8_t bytes[] = {1, 2};
                      return p->writeByteArray(bytes, sizeof bytes);
                  },
                  ITyped::kName, &reply),
              STATUS_OK);
    ByteArray back;
    ASSERT_EQ(reply.readByteArray(&back), STATUS_OK);
    EXPECT_TRUE(back.isShared());
    EXPECT_EQ(back.size(), 2u);
}

// `rest` takes the items that follow as they come, fds and objects included, and
// hands back items after the other results.
TEST_F(TypedInterface, TheRestOfTheItemsPassAsTheyCome) {
    Parcel items;
    ASSERT_EQ(writeAll({[&] { return items.writeString16(String16("x")); },
                        [&] { return items.writeInt64(-5); },
                        [&] {
                            return items.writeFileDescriptor(
                                UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
                        },
                        [&] { return items.beginList(ParcelItem::Bool); },
                        [&] { return items.writeBool(true); }, [&] { return items.endList(); }}),
              STATUS_OK);
    int32_t count = 0;
    Parcel after;
    ASSERT_EQ(typed.tail(9, items, &count, &after), STATUS_OK);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(after.readString16(), String16("x"));
    int64_t wide = 0;
    ASSERT_EQ(after.readInt64(&wide), STATUS_OK);
    EXPECT_EQ(wide, -5);
    UniqueFd fd;
    ASSERT_EQ(after.takeFileDescriptor(&fd), STATUS_OK);
    EXPECT_TRUE(fd);
    EXPECT_EQ(after.peekItem(), ParcelItem::List);
    ParcelGroup group;
    ParcelItem type = ParcelItem::None;
    size_t listed = 0;
    ASSERT_EQ(after.enterList(&type, &listed, &group), STATUS_OK);
    EXPECT_EQ(listed, 1u);
    after.leaveGroup(group);
    int32_t tag = 0;
    ASSERT_EQ(after.readInt32(&tag), STATUS_OK);
    EXPECT_EQ(tag, 9);
}

TEST_F(TypedInterface, AServiceAnswersWithItsDefinitionAndAHandWrittenOneDoesNot) {
    String16 text;
    ASSERT_EQ(describeInterface(*typed.object(), &text), STATUS_OK);
    // Its own text, then that of the file it imports, which its types use.
    EXPECT_EQ(std::string(utf8Of(text).c_str()), readFile(ORVEX_TYPED_DEFINITION) +
                                                     "// imported: \"geometry.ovi\"\n" +
                                                     readFile(ORVEX_GEOMETRY_DEFINITION));
    class HandWritten : public LocalObject {
      public:
        HandWritten() : LocalObject(String16("orvex.test.IHandWritten")) {}

      protected:
        status_t onCall(uint32_t, const Parcel&, Parcel*, const CallerIdentity&) override {
            return STATUS_UNKNOWN_CODE;
        }
    };
    EXPECT_EQ(describeInterface(*sp<HandWritten>::make(), &text), STATUS_UNKNOWN_CODE);
}

}  // namespace
