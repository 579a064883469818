// The sample services, called through the platform library as any client would.
// Echo's round trip of every item type is tests/runtime's (its test service is echo).
#include <gtest/gtest.h>

#include "test_support.h"

using namespace platform;
using namespace orvex::test;

namespace {

class DemoServices : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(platform.ready()) << platform.managerLog();
        ASSERT_NE(nullptr, platform.startDemoServices()) << platform.managerLog();
        sm = platform.manager();
        ASSERT_NE(nullptr, sm);
    }

    sp<IObject> service(const char* name) { return sm->findService(String16(name)); }

    static Parcel callData(const char* interfaceName) {
        Parcel data;
        EXPECT_EQ(STATUS_OK, data.writeInterfaceToken(String16(interfaceName)));
        return data;
    }

    TestPlatform platform;
    sp<ServiceManager> sm;
};

TEST_F(DemoServices, EchoRefusesOtherCodesAndOtherInterfaces) {
    sp<IObject> echo = service("echo");
    ASSERT_NE(nullptr, echo);
    Parcel reply;
    EXPECT_EQ(STATUS_UNKNOWN_CODE, echo->invoke(2, callData("orvex.demo.IEcho"), &reply));
    EXPECT_EQ(STATUS_BAD_INTERFACE, echo->invoke(1, callData("orvex.demo.ISettings"), &reply));
}

TEST_F(DemoServices, SettingsStoresReadsAndListsValues) {
    sp<IObject> settings = service("settings");
    ASSERT_NE(nullptr, settings);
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
    ASSERT_EQ(STATUS_OK, get("color", &missing));
    String16 text;
    bool isNull = false;
    ASSERT_EQ(STATUS_OK, missing.readString16OrNull(&text, &isNull));
    EXPECT_TRUE(isNull);

    ASSERT_EQ(STATUS_OK, put("color", "blue"));
    ASSERT_EQ(STATUS_OK, put("size", "9"));
    ASSERT_EQ(STATUS_OK, put("color", "red"));
    Parcel value;
    ASSERT_EQ(STATUS_OK, get("color", &value));
    EXPECT_EQ(String16("red"), value.readString16());

    // Another client (a new connection) sees the same store.
    sp<IObject> again = platform.manager()->findService(String16("settings"));
    ASSERT_NE(nullptr, again);
    Parcel list;
    ASSERT_EQ(STATUS_OK, again->invoke(3, callData("orvex.demo.ISettings"), &list));
    int32_t count = 0;
    ASSERT_EQ(STATUS_OK, list.readInt32(&count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(String16("color"), list.readString16());
    EXPECT_EQ(String16("size"), list.readString16());

    Parcel noValue = callData("orvex.demo.ISettings");
    ASSERT_EQ(STATUS_OK, noValue.writeString16(String16("key")));
    Parcel reply;
    EXPECT_EQ(STATUS_BAD_VALUE, settings->invoke(2, noValue, &reply));
    EXPECT_EQ(STATUS_UNKNOWN_CODE, settings->invoke(4, callData("orvex.demo.ISettings"), &reply));
}

TEST_F(DemoServices, ActivityRepliesWithTheFieldsOfTheRecord) {
    sp<IObject> activity = service("activity");
    ASSERT_NE(nullptr, activity);
    Parcel data = callData("orvex.demo.IActivity");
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
    EXPECT_EQ(ParcelItem::None, reply.peekItem());
}

}  // namespace
