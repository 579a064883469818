// The manager client against a stand-in manager served by the ordinary hosting
// library: connecting, lookups, listings, and a host that registers, takes the
// manager's hand-overs, and registers again when the manager restarts.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "runtime_harness.h"
#include "stand_in_manager.h"
#include "test_service.h"

namespace runtime_test {
namespace {

using namespace platform;

// A host process that registers `names` with the manager at `managerPath` and runs.
int registerAndRun(const std::string& managerPath, const std::vector<const char*>& names) {
    ::setenv(kServiceManagerEnv, managerPath.c_str(), 1);
    for (const char* name : names) {
        if (ServiceHost::instance().addService(String16(name), sp<LocalObject>(new TestService)) !=
            STATUS_OK)
            return 2;
    }
    return ServiceHost::instance().run() == STATUS_OK ? 0 : 1;
}

std::vector<std::string> namesOf(ServiceManager& manager) {
    std::vector<std::string> names;
    for (const String16& name : manager.listServiceNames())
        names.push_back(utf8Of(name).c_str());
    return names;
}

void expectIdentityFromHandOver(const sp<IObject>& object) {
    ASSERT_NE(object, nullptr);
    Parcel data;
    ASSERT_EQ(data.writeInterfaceToken(String16(kTestInterface)), STATUS_OK);
    Parcel reply;
    ASSERT_EQ(object->invoke(kIdentity, data, &reply), STATUS_OK);
    int32_t pid = 0, uid = 0, gid = 0;
    ASSERT_EQ(reply.readInt32(&pid), STATUS_OK);
    ASSERT_EQ(reply.readInt32(&uid), STATUS_OK);
    ASSERT_EQ(reply.readInt32(&gid), STATUS_OK);
    EXPECT_EQ(pid, kHandOverPid);
    EXPECT_EQ(uid, kHandOverUid);
    EXPECT_EQ(gid, kHandOverGid);
}

TEST(ManagerClient, ConnectGivesNullWithoutAManager) {
    TempDir dir;
    EXPECT_EQ(connectServiceManager(dir.path("nothing").c_str(), 500), nullptr);
    EXPECT_EQ(connectServiceManager("", 500), nullptr);
}

TEST(ManagerClient, ConnectGivesNullWhenThePeerNeverAnswers) {
    TempDir dir;
    const std::string path = dir.path("silent");
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);  // connects queue up; nobody answers
    EXPECT_EQ(connectServiceManager(path.c_str(), 200), nullptr);
}

TEST(ManagerClient, PathComesFromTheEnvironmentWhenSet) {
    ::setenv(kServiceManagerEnv, "/tmp/elsewhere", 1);
    EXPECT_STREQ(serviceManagerPath(), "/tmp/elsewhere");
    ::setenv(kServiceManagerEnv, "", 1);
    EXPECT_STREQ(serviceManagerPath(), kDefaultServiceManagerPath);
    ::unsetenv(kServiceManagerEnv);
    EXPECT_STREQ(serviceManagerPath(), kDefaultServiceManagerPath);
}

TEST(ManagerClient, RegisteredServicesAreListedFoundAndCalledWithTheHandedOverIdentity) {
    TempDir dir;
    const std::string managerPath = dir.path("manager");
    ForkedProcess manager([&] { return serveStandInManager(managerPath); });
    ASSERT_NE(connectObject(managerPath), nullptr);
    ForkedProcess host([&] { return registerAndRun(managerPath, {"svc.one", "svc.two"}); });

    sp<ServiceManager> sm = connectServiceManager(managerPath.c_str(), 2000);
    ASSERT_NE(sm, nullptr);
    // The stand-in overstates the count; the listing holds what is really there.
    ASSERT_TRUE(waitUntil([&] { return namesOf(*sm).size() >= 2; }));
    EXPECT_EQ(namesOf(*sm), (std::vector<std::string>{"svc.one", "svc.two"}));
    expectIdentityFromHandOver(sm->findService(String16("svc.two")));
    EXPECT_EQ(sm->findService(String16("svc.none")), nullptr);
}

TEST(ManagerClient, HostRegistersAgainWhenTheManagerRestarts) {
    TempDir dir;
    const std::string managerPath = dir.path("manager");
    auto first = std::make_unique<ForkedProcess>([&] { return serveStandInManager(managerPath); });
    ASSERT_NE(connectObject(managerPath), nullptr);
    ForkedProcess host([&] { return registerAndRun(managerPath, {"svc.kept"}); });
    {
        sp<ServiceManager> sm = connectServiceManager(managerPath.c_str(), 2000);
        ASSERT_NE(sm, nullptr);
        ASSERT_TRUE(waitUntil([&] { return namesOf(*sm).size() == 1; }));
    }
    first->signal(SIGKILL);
    EXPECT_EQ(first->waitExit(10000), 128 + SIGKILL);

    // A new manager at the same path (its socket file is a stale one now).
    ForkedProcess second([&] { return serveStandInManager(managerPath); });
    sp<ServiceManager> sm;
    ASSERT_TRUE(waitUntil(
        [&] {
            sm = connectServiceManager(managerPath.c_str(), 500);
            return sm && namesOf(*sm) == std::vector<std::string>{"svc.kept"};
        },
        20000));
    expectIdentityFromHandOver(sm->findService(String16("svc.kept")));
}

TEST(ManagerClient, AddServiceWithALocalObjectRegistersIt) {
    TempDir dir;
    const std::string managerPath = dir.path("manager");
    ForkedProcess manager([&] { return serveStandInManager(managerPath); });
    ASSERT_NE(connectObject(managerPath), nullptr);
    ForkedProcess host([&] {
        sp<ServiceManager> sm = connectServiceManager(managerPath.c_str(), 2000);
        if (!sm || sm->addService(String16("svc.local"), sp<IObject>(new TestService)) != STATUS_OK)
            return 2;
        return ServiceHost::instance().run() == STATUS_OK ? 0 : 1;
    });
    sp<ServiceManager> sm = connectServiceManager(managerPath.c_str(), 2000);
    ASSERT_NE(sm, nullptr);
    ASSERT_TRUE(waitUntil([&] { return namesOf(*sm).size() == 1; }));
    expectIdentityFromHandOver(sm->findService(String16("svc.local")));
}

}  // namespace
}  // namespace runtime_test
