// The manager killed with SIGKILL and started again: connections it already handed
// out keep working (it is out of the data path), orvex without a manager exits 20,
// and once it is back the host registers again and new clients find it.
#include <gtest/gtest.h>

#include "echo_service.h"
#include "fault_fixture.h"

using namespace platform;
using namespace orvex::test;
using namespace orvex::test::faults;

namespace {

TEST(ManagerRestart, KilledManagerComesBackAndHostsRegisterAgain) {
    FaultPlatform fault;
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    UniqueFd service = fault.connect(Target::Service);
    ASSERT_TRUE(service);

    fault.platform.killManager(SIGKILL);
    // A connection handed out before still reaches the service.
    EXPECT_EQ(STATUS_OK, callRaw(service.get(), INTERFACE_QUERY_CODE, Parcel()));
    if (fileExists(orvexBinary())) {
        RunResult result = fault.platform.runOrvex({"list"});
        EXPECT_EQ(20, result.status) << result.err;
    }
    EXPECT_FALSE(echoServed(fault.platform));

    ASSERT_TRUE(fault.platform.restartManager());
    ASSERT_TRUE(fault.platform.waitForService("echo")) << fault.platform.managerLog();
    EXPECT_TRUE(echoServed(fault.platform));
    EXPECT_EQ(STATUS_OK, callRaw(service.get(), INTERFACE_QUERY_CODE, Parcel()));
    service.reset();
    // The host holds the new registration in place of the old one: same fd count.
    int seen = 0;
    EXPECT_TRUE(fdCountReturnsTo(fault.host->pid(), fault.hostFds, &seen))
        << seen << " host fds, baseline " << fault.hostFds;
    EXPECT_TRUE(echoServed(fault.platform, 99));
}

}  // namespace
