// The sample services, called through the platform library as any client would.
// Echo's round trip of every item type is tests/runtime's (its test service is echo).
#include <gtest/gtest.h>

#include <mutex>

#include "platform/interface.h"
#include "test_support.h"

using namespace platform;
using namespace orvex::test;

namespace {

// SetUp needs a ready platform and running demo services before it takes the manager handle. A
// fatal assertion there skips the test body.
class DemoServices : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(platform.ready()) << platform.managerLog();
        demo = platform.startDemoServices();
        ASSERT_NE(nullptr, demo) << platform.managerLog();
        sm = platform.manager();
        ASSERT_NE(nullptr, sm);
    }

    // The lookup goes through the manager by name; each test checks the result against null before
    // it uses it.
    sp<IObject> service(const char* name) { return sm->findService(String16(name)); }

    // EXPECT is used rather than ASSERT because gtest's fatal assertions are only allowed in
    // functions that return void.
    static Parcel callData(const char* interfaceName) {
        Parcel data;
        EXPECT_EQ(STATUS_OK, data.writeInterfaceToken(String16(interfaceName)));
        return data;
    }

    TestPlatform platform;
    Child* demo = nullptr;
    sp<ServiceManager> sm;
};

TEST_F(DemoServices, EchoRefusesOtherCodesAndOtherInterfaces) {
    sp<IObject> echo = service("echo");
    ASSERT_NE(nullptr, echo);
    Parcel reply;
    // Code 2 with echo's own token gives STATUS_UNKNOWN_CODE, while code 1 under another
    // interface's token gives STATUS_BAD_INTERFACE.
    EXPECT_EQ(STATUS_UNKNOWN_CODE, echo->invoke(2, callData("orvex.demo.IEcho"), &reply));
    EXPECT_EQ(STATUS_BAD_INTERFACE, echo->invoke(1, callData("orvex.demo.ISettings"), &reply));
}

// Each is generated from its definition, and answers with that definition's text.
TEST_F(DemoServices, EachAnswersWithItsDefinition) {
    for (const char* name : {"echo", "settings", "activity"}) {
        sp<IObject> object = service(name);
        ASSERT_NE(nullptr, object) << name;
        String16 text;
        // The text each service reports must match, byte for byte, the .ovi file under
        // ORVEX_EXAMPLES_DIR that has the same name.
        ASSERT_EQ(STATUS_OK, describeInterface(*object, &text)) << name;
        EXPECT_EQ(std::string(utf8Of(text).c_str()),
                  readFile(std::string(ORVEX_EXAMPLES_DIR "/") + name + ".ovi"));
    }
}

TEST_F(DemoServices, OrvexPrintsEchoSamplesOfTheLaterTypes) {
    // Code 10 goes through the orvex command-line tool, which must print the reply's items on one
    // line, write nothing to stderr and exit 0.
    RunResult r = platform.runOrvex({"call", "echo", "10"});
    EXPECT_EQ(r.out,
              "Result: Parcel(i64 1099511627776, bool true, f64 0.25, bytes[2] cafe, "
              "shared bytes[2], fd, record(s16 \"sizes\", list i32[2](i32 4, i32 64)))\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(DemoServices, SettingsStoresReadsAndListsValues) {
    sp<IObject> settings = service("settings");
    ASSERT_NE(nullptr, settings);
    // In this test, code 2 is a put of key and value, code 1 a get of a key, and code 3 a listing.
    auto put = [&](const char* key, const char* value) {
        Parcel data = callData("orvex.demo.ISettings");
        EXPECT_EQ(STATUS_OK, data.writeString16(String16(key)));
        EXPECT_EQ(STATUS_OK, data.writeString16(String16(value)));
        Parcel reply;
        return settings->invoke(2, data, &reply);
    };
    auto get = [&](const char* key, Parcel* reply) {
        Parcel data = callData("orvex.demo.ISettings");
        EXPECT_EQ(STATUS_OK, data.writeString16(String16(key)));
        return settings->invoke(1, data, reply);
    };
    Parcel missing;
    // A key that was never put still gives STATUS_OK, with a null string in the reply.
    ASSERT_EQ(STATUS_OK, get("color", &missing));
    String16 text;
    bool isNull = false;
    ASSERT_EQ(STATUS_OK, missing.readString16OrNull(&text, &isNull));
    EXPECT_TRUE(isNull);

    ASSERT_EQ(STATUS_OK, put("color", "blue"));
    ASSERT_EQ(STATUS_OK, put("size", "9"));
    // Putting "color" a second time replaces its value rather than adding an entry, so the listing
    // below counts 2 keys, not 3.
    ASSERT_EQ(STATUS_OK, put("color", "red"));
    Parcel value;
    ASSERT_EQ(STATUS_OK, get("color", &value));
    EXPECT_EQ(String16("red"), value.readString16());

    // Another client (a new connection) sees the same store.
    sp<IObject> again = platform.manager()->findService(String16("settings"));
    ASSERT_NE(nullptr, again);
    Parcel list;
    // The listing reply is a count followed by that many keys, here in the order color, size.
    ASSERT_EQ(STATUS_OK, again->invoke(3, callData("orvex.demo.ISettings"), &list));
    int32_t count = 0;
    ASSERT_EQ(STATUS_OK, list.readInt32(&count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(String16("color"), list.readString16());
    EXPECT_EQ(String16("size"), list.readString16());

    Parcel noValue = callData("orvex.demo.ISettings");
    ASSERT_EQ(STATUS_OK, noValue.writeString16(String16("key")));
    Parcel reply;
    // A put that carries a key but no value is refused with STATUS_BAD_VALUE, and the unused code
    // 6 gives STATUS_UNKNOWN_CODE.
    EXPECT_EQ(STATUS_BAD_VALUE, settings->invoke(2, noValue, &reply));
    EXPECT_EQ(STATUS_UNKNOWN_CODE, settings->invoke(6, callData("orvex.demo.ISettings"), &reply));
}

// Values keep the type they were put in; orvex prints them, and the string forms
// exactly as before.
TEST_F(DemoServices, SettingsKeepsTypedValues) {
    sp<IObject> settings = service("settings");
    ASSERT_NE(nullptr, settings);
    Parcel data = callData("orvex.demo.ISettings");
    ASSERT_EQ(STATUS_OK, data.writeString16(String16("volume")));
    // The value is written as a double, and the get through orvex must print it back as f64, not
    // as a string.
    ASSERT_EQ(STATUS_OK, data.writeDouble(0.5));
    Parcel reply;
    ASSERT_EQ(STATUS_OK, settings->invoke(2, data, &reply));
    EXPECT_EQ(platform.runOrvex({"call", "settings", "1", "s16", "volume"}).out,
              "Result: Parcel(f64 0.5)\n");
    ASSERT_EQ(platform.runOrvex({"call", "settings", "2", "s16", "level", "i32", "3"}).status, 0);
    EXPECT_EQ(platform.runOrvex({"call", "settings", "1", "s16", "level"}).out,
              "Result: Parcel(i32 3)\n");
    ASSERT_EQ(platform.runOrvex({"call", "settings", "2", "s16", "name", "s16", "hi"}).status, 0);
    EXPECT_EQ(platform.runOrvex({"call", "settings", "1", "s16", "name"}).out,
              "Result: Parcel(s16 \"hi\")\n");
    EXPECT_EQ(platform.runOrvex({"call", "settings", "5"}).out,
              "Result: Parcel(i64 3, bool false, f64 0.0029296875)\n");
    // A put whose value is null is refused, so orvex exits with a nonzero status.
    EXPECT_NE(platform.runOrvex({"call", "settings", "2", "s16", "k", "null"}).status, 0);
}

TEST_F(DemoServices, ActivityRepliesWithTheFieldsOfTheRecord) {
    sp<IObject> activity = service("activity");
    ASSERT_NE(nullptr, activity);
    Parcel data = callData("orvex.demo.IActivity");
    // The request is a fixed sequence: action, an int32 -1, type, flags, another -1, a count of 2
    // followed by two strings, and a final -1.
    ASSERT_EQ(STATUS_OK, data.writeString16(String16("demo.VIEW")));
    ASSERT_EQ(STATUS_OK, data.writeInt32(-1));
    ASSERT_EQ(STATUS_OK, data.writeString16(String16("text/plain")));
    ASSERT_EQ(STATUS_OK, data.writeInt32(0x10));
    ASSERT_EQ(STATUS_OK, data.writeInt32(-1));
    ASSERT_EQ(STATUS_OK, data.writeInt32(2));
    ASSERT_EQ(STATUS_OK, data.writeString16(String16("a")));
    ASSERT_EQ(STATUS_OK, data.writeString16(String16("b")));
    ASSERT_EQ(STATUS_OK, data.writeInt32(-1));
    Parcel reply;
    ASSERT_EQ(STATUS_OK, activity->invoke(1, data, &reply));
    // The reply pairs each field name with its value. The -1 entries after the action and after
    // the flags come back as the text "(null)".
    const char* expectedStrings[] = {"action", "demo.VIEW",  "data",       "(null)",
                                     "type",   "text/plain", "launchFlags"};
    for (const char* expected : expectedStrings)
        EXPECT_EQ(String16(expected), reply.readString16());
    int32_t flags = 0;
    ASSERT_EQ(STATUS_OK, reply.readInt32(&flags));
    EXPECT_EQ(0x10, flags);
    EXPECT_EQ(String16("component"), reply.readString16());
    EXPECT_EQ(String16("(null)"), reply.readString16());
    EXPECT_EQ(String16("categories"), reply.readString16());
    int32_t count = 0;
    ASSERT_EQ(STATUS_OK, reply.readInt32(&count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(String16("a"), reply.readString16());
    EXPECT_EQ(String16("b"), reply.readString16());
    // Nothing may follow the two categories in the reply.
    EXPECT_EQ(ParcelItem::None, reply.peekItem());
}

// A listener passed to settings hears of a put made with orvex, one-way, from the
// service's own process.
class SettingsListener : public LocalObject {
  public:
    // The listener answers under the listener interface name that settings uses when it calls
    // back.
    SettingsListener() : LocalObject(String16("orvex.demo.ISettingsListener")) {}
    // heard is filled by incoming calls and read by the test's waitUntil, and both sides take this
    // lock.
    std::mutex lock;
    std::vector<std::string> heard;

  protected:
    status_t onCall(uint32_t code, const Parcel& data, Parcel*,
                    const CallerIdentity& caller) override {
        return hear(code, data, caller, "");
    }
    status_t onOneWayCall(uint32_t code, const Parcel& data,
                          const CallerIdentity& caller) override {
        return hear(code, data, caller, " one-way");
    }

  private:
    // Only code 1 carrying two strings is recorded, as "key=value from pid", with " one-way" added
    // when the call did not wait for a reply; anything else gives STATUS_BAD_VALUE.
    status_t hear(uint32_t code, const Parcel& data, const CallerIdentity& caller,
                  const char* how) {
        String16 key, value;
        if (code != 1 || data.readString16(&key) != STATUS_OK ||
            data.readString16(&value) != STATUS_OK)
            return STATUS_BAD_VALUE;
        std::lock_guard<std::mutex> hold(lock);
        heard.push_back(std::string(utf8Of(key).c_str()) + "=" + utf8Of(value).c_str() + " from " +
                        std::to_string(caller.pid) + how);
        return STATUS_OK;
    }
};

TEST_F(DemoServices, SettingsTellsItsListenersOfAPutMadeWithOrvex) {
    sp<IObject> settings = service("settings");
    ASSERT_NE(nullptr, settings);
    auto listener = sp<SettingsListener>::make();
    Parcel listen = callData("orvex.demo.ISettings");
    ASSERT_EQ(STATUS_OK, listen.writeStrongObject(listener));
    Parcel reply;
    // Code 4 hands the listener object to settings; the put that follows comes from a separate
    // orvex process.
    ASSERT_EQ(STATUS_OK, settings->invoke(4, listen, &reply));
    RunResult put = platform.runOrvex({"call", "settings", "2", "s16", "color", "s16", "blue"});
    ASSERT_EQ(0, put.status) << put.err;
    // The expected sender is the demo services' pid, not orvex's, so the notification must come
    // from the service's own process as a one-way call.
    const std::string expected = "color=blue from " + std::to_string(demo->pid()) + " one-way";
    // The callback arrives on its own schedule, so the check is retried until exactly that one
    // entry is heard.
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> hold(listener->lock);
        return listener->heard == std::vector<std::string>{expected};
    }));
}

}  // namespace
