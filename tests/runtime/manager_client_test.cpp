// The manager client against a stand-in manager served by the ordinary hosting
// library: connecting, lookups, listings, and a host that registers, takes the
// manager's hand-overs, and registers again when the manager restarts.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "test_service.h"
#include "test_support.h"

namespace runtime_test {
namespace {

using namespace platform;
using namespace orvex::test;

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
    return toStrings(manager.listServiceNames());
}

// The service sees the caller's own kernel identity, not what the hand-over said.
void expectCallersOwnIdentity(const sp<IObject>& object) {
    ASSERT_NE(object, nullptr);
    Parcel data;
    ASSERT_EQ(data.writeInterfaceToken(String16(kTestInterface)), STATUS_OK);
    Parcel reply;
    ASSERT_EQ(object->invoke(kIdentity, data, &reply), STATUS_OK);
    int32_t pid = 0, uid = 0, gid = 0;
    ASSERT_EQ(reply.readInt32(&pid), STATUS_OK);
    ASSERT_EQ(reply.readInt32(&uid), STATUS_OK);
    ASSERT_EQ(reply.readInt32(&gid), STATUS_OK);
    EXPECT_EQ(pid, ::getpid());
    EXPECT_EQ(static_cast<uint32_t>(uid), ::getuid());
    EXPECT_EQ(static_cast<uint32_t>(gid), ::getgid());
    EXPECT_NE(pid, kHandOverIdentity.pid);
}

TEST(ManagerClient, ConnectGivesNullWithoutAManager) {
    TempDir dir;
    EXPECT_EQ(connectServiceManager(dir.path("nothing").c_str(), 500), nullptr);
    EXPECT_EQ(connectServiceManager("", 500), nullptr);
}

TEST(ManagerClient, ConnectGivesNullWhenThePeerNeverAnswers) {
    TempDir dir;
    const std::string path = dir.path("silent");
    UniqueFd listener = bindUnix(path);
    ASSERT_TRUE(listener);
    ASSERT_EQ(::listen(listener.get(), 4), 0);  // connects queue up; nobody answers
    EXPECT_EQ(connectServiceManager(path.c_str(), 200), nullptr);
}

// No socket at all is demo-services' case in tests/manager.
TEST(ManagerClient, WhyUnreachableNamesARefusedConnectAndNothingForALiveSocket) {
    TempDir dir;
    const std::string path = dir.path("sm");
    {
        UniqueFd left = bindUnix(path);  // a socket file nobody listens on
        ASSERT_TRUE(left);
    }
    const char* why = whyUnreachable(path.c_str());
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(std::string(why).rfind("connection refused", 0), 0u) << why;
    ASSERT_EQ(::unlink(path.c_str()), 0);
    UniqueFd listener = bindUnix(path);
    ASSERT_TRUE(listener);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    EXPECT_EQ(whyUnreachable(path.c_str()), nullptr);
}

TEST(ManagerClient, PathComesFromTheEnvironmentWhenSet) {
    ::setenv(kServiceManagerEnv, "/tmp/elsewhere", 1);
    EXPECT_STREQ(serviceManagerPath(), "/tmp/elsewhere");
    ::setenv(kServiceManagerEnv, "", 1);
    EXPECT_STREQ(serviceManagerPath(), kDefaultServiceManagerPath);
    ::unsetenv(kServiceManagerEnv);
    EXPECT_STREQ(serviceManagerPath(), kDefaultServiceManagerPath);
}

TEST(ManagerClient, RegisteredServicesAreListedFoundAndCalledWithTheCallersKernelIdentity) {
    TempDir dir;
    const std::string managerPath = dir.path("manager");
    Child manager([&] { return serveStandInManager(managerPath); });
    ASSERT_NE(connectObject(managerPath), nullptr);
    Child host([&] { return registerAndRun(managerPath, {"svc.one", "svc.two"}); });

    sp<ServiceManager> sm = connectServiceManager(managerPath.c_str(), 2000);
    ASSERT_NE(sm, nullptr);
    ASSERT_TRUE(waitUntil([&] { return namesOf(*sm).size() >= 2; }));
    EXPECT_EQ(namesOf(*sm), (std::vector<std::string>{"svc.one", "svc.two"}));
    expectCallersOwnIdentity(sm->findService(String16("svc.two")));
    EXPECT_EQ(sm->findService(String16("svc.none")), nullptr);
}

TEST(ManagerClient, HostRegistersAgainWhenTheManagerRestarts) {
    TempDir dir;
    const std::string managerPath = dir.path("manager");
    auto first = std::make_unique<Child>([&] { return serveStandInManager(managerPath); });
    ASSERT_NE(connectObject(managerPath), nullptr);
    Child host([&] { return registerAndRun(managerPath, {"svc.kept"}); });
    {
        sp<ServiceManager> sm = connectServiceManager(managerPath.c_str(), 2000);
        ASSERT_NE(sm, nullptr);
        ASSERT_TRUE(waitUntil([&] { return namesOf(*sm).size() == 1; }));
    }
    first->signal(SIGKILL);
    EXPECT_EQ(first->wait(), std::optional<int>(128 + SIGKILL));

    // A new manager at the same path (its socket file is a stale one now).
    Child second([&] { return serveStandInManager(managerPath); });
    sp<ServiceManager> sm;
    ASSERT_TRUE(waitUntil(
        [&] {
            sm = connectServiceManager(managerPath.c_str(), 500);
            return sm && namesOf(*sm) == std::vector<std::string>{"svc.kept"};
        },
        20000));
    expectCallersOwnIdentity(sm->findService(String16("svc.kept")));
}

}  // namespace
}  // namespace runtime_test
