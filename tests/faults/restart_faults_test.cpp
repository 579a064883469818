// The manager killed with SIGKILL and started again: connections it already handed
// out keep working (it is out of the data path), and once it is back the host
// registers again in place of its old registration and new clients find it. (What
// orvex does without a manager is tests/tool's.) And a host that dies: references
// to it answer nothing more, the interface query included.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "echo_service.h"
#include "fault_fixture.h"

using namespace platform;
using namespace orvex::test;

namespace {

TEST(ManagerRestart, KilledManagerComesBackAndHostsRegisterAgain) {
    FaultPlatform fault;
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    RawPeer service = fault.connect(Target::Service);
    ASSERT_TRUE(service.connected());

    fault.platform.killManager(SIGKILL);
    // A connection handed out before still reaches the service.
    EXPECT_TRUE(service.answersQuery());
    EXPECT_FALSE(fault.platform.echoServed());

    ASSERT_TRUE(fault.platform.restartManager());
    ASSERT_TRUE(fault.platform.waitForService("echo")) << fault.platform.managerLog();
    EXPECT_TRUE(fault.platform.echoServed());
    EXPECT_TRUE(service.answersQuery());
    service.close();
    // The host holds the new registration in place of the old one: same fd count.
    int seen = 0;
    EXPECT_TRUE(fdCountReturnsTo(fault.host->pid(), fault.hostFds, &seen))
        << seen << " host fds, baseline " << fault.hostFds;
    EXPECT_TRUE(fault.platform.echoServed(99));
}

TEST(HostDeath, TheInterfaceQueryAnswersAsTheHostWouldUntilTheHostDies) {
    FaultPlatform fault;
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    sp<ServiceManager> manager = connectServiceManager(fault.platform.socketPath().c_str(), 2000);
    ASSERT_NE(nullptr, manager);
    sp<IObject> echo = manager->findService(String16("echo"));
    ASSERT_NE(nullptr, echo);

    // What the host itself says over a raw connection, and what the reference says.
    RawPeer raw = fault.connect(Target::Service);
    Parcel hostReply;
    ASSERT_EQ(STATUS_OK, raw.call(INTERFACE_QUERY_CODE, Parcel(), &hostReply));
    Parcel reply;
    ASSERT_EQ(STATUS_OK, echo->invoke(INTERFACE_QUERY_CODE, Parcel(), &reply));
    EXPECT_EQ(String16(demo::kEchoInterface), reply.readString16());
    ASSERT_EQ(hostReply.dataSize(), reply.dataSize());
    EXPECT_EQ(0, std::memcmp(hostReply.data(), reply.data(), reply.dataSize()));
    // The reference still reaches the host for everything else.
    Parcel call;
    ASSERT_EQ(STATUS_OK, call.writeInterfaceToken(String16(demo::kEchoInterface)));
    ASSERT_EQ(STATUS_OK, call.writeInt32(5));
    ASSERT_EQ(STATUS_OK, echo->invoke(demo::kEchoCode, call, &reply));

    ASSERT_TRUE(fault.host->signal(SIGKILL));
    ASSERT_TRUE(fault.host->wait(5000).has_value());
    EXPECT_EQ(STATUS_DEAD_OBJECT, echo->invoke(INTERFACE_QUERY_CODE, Parcel(), &reply));
    EXPECT_EQ(STATUS_DEAD_OBJECT, echo->invoke(INTERFACE_QUERY_CODE, Parcel(), &reply));
}

}  // namespace
