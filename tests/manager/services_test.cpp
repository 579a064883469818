// The manager with real service hosts: lookups and calls through the client
// library, hosts dying, and fds after churn. Hosts registering again after a manager
// restart: tests/runtime (the host's retry) and tests/faults (with real processes).
#include <gtest/gtest.h>

#include "echo_service.h"
#include "test_support.h"

using namespace platform;
using namespace orvex::test;

namespace {

class ManagerWithServices : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(platform.ready()) << platform.managerLog();
        host = platform.startDemoServices();
        ASSERT_NE(nullptr, host) << platform.managerLog();
    }

    TestPlatform platform;
    Child* host = nullptr;
};

TEST_F(ManagerWithServices, ListsFindsAndCallsThroughTheManager) {
    EXPECT_EQ((std::vector<std::string>{"echo", "settings", "activity"}), platform.listNames());
    EXPECT_TRUE(platform.echoServed(42));
    sp<ServiceManager> sm = platform.manager();
    ASSERT_NE(nullptr, sm);
    EXPECT_EQ(nullptr, sm->findService(String16("nosuch")));
    sp<IObject> settings = sm->findService(String16("settings"));
    ASSERT_NE(nullptr, settings);
    Parcel reply;
    ASSERT_EQ(STATUS_OK, settings->invoke(INTERFACE_QUERY_CODE, Parcel(), &reply));
    EXPECT_EQ(String16("orvex.demo.ISettings"), reply.readString16());
}

// A reference from a lookup is connected on its first call, and only ever to the
// registration the lookup found.
TEST_F(ManagerWithServices, AReferenceWhoseHostDiedBeforeItsFirstCallIsDeadNotTheNextHolders) {
    sp<ServiceManager> sm = platform.manager();
    ASSERT_NE(nullptr, sm);
    sp<IObject> calledBeforeSuccessor = sm->findService(String16("echo"));
    sp<IObject> calledAfterSuccessor = sm->findService(String16("echo"));
    ASSERT_NE(nullptr, calledBeforeSuccessor);
    ASSERT_NE(nullptr, calledAfterSuccessor);
    auto echo = [](const sp<IObject>& object) {
        Parcel data;
        (void)data.writeInterfaceToken(String16(demo::kEchoInterface));
        (void)data.writeInt32(5);
        Parcel reply;
        return object->invoke(demo::kEchoCode, data, &reply);
    };

    host->signal(SIGKILL);
    ASSERT_TRUE(host->wait());
    ASSERT_TRUE(platform.waitForServiceGone("echo"));
    EXPECT_EQ(STATUS_DEAD_OBJECT, echo(calledBeforeSuccessor));
    // Another process registers the name: the older reference still does not reach it.
    ASSERT_NE(nullptr, platform.startDemoServices({"--only", "echo"}, {"echo"}));
    EXPECT_EQ(STATUS_DEAD_OBJECT, echo(calledAfterSuccessor));
    EXPECT_EQ(STATUS_DEAD_OBJECT, echo(calledBeforeSuccessor));
    EXPECT_EQ(STATUS_OK, echo(sm->findService(String16("echo"))));
}

TEST_F(ManagerWithServices, ASecondInstanceIsRefusedAndAHostsDeathFreesItsNamesAtOnce) {
    // Same uid, same name: the second instance is refused (no replacement storm),
    // says so, and having got no name at all, exits.
    Child& second = platform.startHost({demoServicesBinary(), "--only", "echo"});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(std::optional<int>(1), second.wait());
    EXPECT_NE(std::string::npos, platform.managerLog().find("refused echo (uid 0 pid"));
    host->signal(SIGKILL);
    ASSERT_TRUE(host->wait());
    ASSERT_TRUE(platform.waitForServiceGone("settings"));
    EXPECT_EQ(std::vector<std::string>{}, platform.listNames());
    ASSERT_NE(nullptr, platform.startDemoServices({"--only", "echo"}, {"echo"}));
    EXPECT_TRUE(platform.echoServed(7));
}

TEST(ServicesWithoutAManager, SayWhyTheyCannotRegister) {
    TempDir dir;
    const std::string path = dir.path("sm");
    RunResult run =
        runProcess({demoServicesBinary(), "--only", "echo"}, {"ORVEX_SERVICE_MANAGER=" + path});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("demo-services: cannot register echo with the manager at " + path +
                  ": no such file or directory (no manager runs there)\n"
                  "demo-services: no service registered; exiting\n",
              run.err);
}

TEST_F(ManagerWithServices, ManagerFdsReturnToBaselineAfterChurn) {
    pid_t manager = platform.managerPid();
    // Let the start-up connections (readiness probes, the waits) go away first.
    int baseline = -1;
    ASSERT_TRUE(waitUntil([&] {
        int now = openFdCount(manager);
        bool stable = now == baseline;
        baseline = now;
        return stable;
    }));
    ASSERT_GT(baseline, 0);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(platform.echoServed(i));
    {
        std::vector<std::unique_ptr<RawPeer>> clients;
        std::vector<UniqueFd> registrations(20);
        for (int i = 0; i < 20; ++i) {
            clients.push_back(std::make_unique<RawPeer>(platform.socketPath()));
            ASSERT_EQ(STATUS_OK, clients.back()->add("churn" + std::to_string(i),
                                                     &registrations[static_cast<size_t>(i)]));
            UniqueFd connection;
            ASSERT_EQ(STATUS_OK, clients.back()->find("echo", &connection));
        }
        EXPECT_GT(openFdCount(manager), baseline);
    }
    EXPECT_TRUE(waitUntil([&] { return openFdCount(manager) == baseline; }))
        << openFdCount(manager) << " fds, " << baseline << " at the start";
    EXPECT_EQ((std::vector<std::string>{"echo", "settings", "activity"}), platform.listNames());
}

TEST_F(ManagerWithServices, ActivityRejectsAMalformedIntentRecord) {
    sp<ServiceManager> sm = platform.manager();
    ASSERT_NE(nullptr, sm);
    sp<IObject> activity = sm->findService(String16("activity"));
    ASSERT_NE(nullptr, activity);
    auto start = [&](const std::function<void(Parcel&)>& fill) {
        Parcel data;
        EXPECT_EQ(STATUS_OK, data.writeInterfaceToken(String16("orvex.demo.IActivity")));
        fill(data);
        Parcel reply;
        return activity->invoke(1, data, &reply);
    };
    auto record = [](Parcel& p, int32_t categories, int32_t end) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(STATUS_OK, p.writeInt32(-1));
        EXPECT_EQ(STATUS_OK, p.writeInt32(0));
        EXPECT_EQ(STATUS_OK, p.writeInt32(-1));
        EXPECT_EQ(STATUS_OK, p.writeInt32(categories));
        for (int32_t i = 0; i < categories && i < 3; ++i) {
            EXPECT_EQ(STATUS_OK, p.writeString16(String16("cat")));
        }
        EXPECT_EQ(STATUS_OK, p.writeInt32(end));
    };
    EXPECT_EQ(STATUS_OK, start([&](Parcel& p) { record(p, 0, -1); }));
    EXPECT_EQ(STATUS_OK, start([&](Parcel& p) { record(p, 2, -1); }));
    EXPECT_EQ(STATUS_BAD_VALUE, start([&](Parcel& p) { record(p, 0, 0); }));  // bad end
    // The generated checks name what is wrong: an item of another type where a
    // category should be, and an item missing.
    EXPECT_EQ(STATUS_BAD_TYPE, start([&](Parcel& p) { record(p, 5, -1); }));        // too few
    EXPECT_EQ(STATUS_BAD_VALUE, start([&](Parcel& p) { record(p, -3, -1); }));      // negative
    EXPECT_EQ(STATUS_BAD_VALUE, start([&](Parcel& p) { record(p, 100000, -1); }));  // too many
    EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, start([](Parcel& p) { (void)p.writeInt32(-1); }));  // short
    EXPECT_EQ(STATUS_BAD_VALUE, start([&](Parcel& p) {
                  record(p, 0, -1);
                  (void)p.writeInt32(9);  // trailing item
              }));
}

}  // namespace
