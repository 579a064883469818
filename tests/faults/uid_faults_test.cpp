// One uid exhausting its quotas while other uids go on being served. Clients of
// other uids are children dropped to uid 65534 and 65533, so these need root
// (skipped otherwise, saying so). The quotas at their limit and one past are the
// manager's own tests (tests/manager/limits_test.cpp); names refused by their
// rules are tests/manager/names_test.cpp's.
#include <gtest/gtest.h>

#include <fstream>

#include "fault_fixture.h"

using namespace platform;
using namespace orvex::test;

namespace {

// test_peer under `uid`, its stdout in a file of the platform's directory.
class UidClient {
  public:
    UidClient(const FaultPlatform& fault, uint32_t uid, std::vector<std::string> args)
        : mOut(fault.platform.directory() + "/uid-client-" + std::to_string(sCount++) + ".out") {
        std::vector<std::string> argv = {testPeerBinary(), fault.platform.socketPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildOptions options;
        options.uid = uid;
        options.gid = uid;
        options.stdoutPath = mOut;
        // The platform's environment, so the child checks it can reach the socket.
        mChild = std::make_unique<Child>(argv, fault.platform.env(), options);
        EXPECT_TRUE(mChild->started()) << mChild->failure();
    }

    // The first `count` lines it printed (waits for them), or fewer at the timeout.
    std::vector<std::string> lines(size_t count) const {
        std::vector<std::string> result;
        waitUntil([&] {
            result.clear();
            std::ifstream in(mOut);
            std::string line;
            while (result.size() < count && std::getline(in, line))
                result.push_back(line);
            return result.size() == count;
        });
        return result;
    }

    // Kills it and waits until it is gone, so its connections close.
    void stop() { mChild.reset(); }

  private:
    static inline int sCount = 0;
    std::string mOut;
    std::unique_ptr<Child> mChild;
};

std::string statusLine(const std::string& name, status_t status) {
    return name + " " + std::to_string(status);
}

class UidFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!runningAsRoot())
            GTEST_SKIP() << "needs root to run clients under uid 65534 and 65533";
    }
};

TEST_F(UidFaults, AUidOutOfNamesIsRefusedAndOtherUidsAreServed) {
    FaultPlatform fault({"--max-names-per-uid", "3"});
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    UidClient nobody(fault, kNobodyId, {"add", "n1", "n2", "n3", "n4"});
    EXPECT_EQ((std::vector<std::string>{statusLine("n1", STATUS_OK), statusLine("n2", STATUS_OK),
                                        statusLine("n3", STATUS_OK),
                                        statusLine("n4", STATUS_LIMIT_REACHED)}),
              nobody.lines(4));
    // Another uid still registers.
    UidClient other(fault, kNobodyId - 1, {"add", "o1"});
    EXPECT_EQ(std::vector<std::string>{statusLine("o1", STATUS_OK)}, other.lines(1));
    EXPECT_TRUE(fault.platform.echoServed());
    // The listing holds exactly the granted names, in order.
    EXPECT_EQ((std::vector<std::string>{"echo", "n1", "n2", "n3", "o1"}),
              fault.platform.listNames());
    nobody.stop();
    other.stop();
    EXPECT_TRUE(fault.platform.waitForServiceGone("o1"));
    EXPECT_TRUE(fault.survives());
}

TEST_F(UidFaults, AUidOutOfConnectionsIsRefusedAndOtherUidsAreServed) {
    FaultPlatform fault({"--max-connections-per-uid", "4"});
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    UidClient nobody(fault, kNobodyId, {"connect", "12"});
    EXPECT_EQ(std::vector<std::string>{"served 4"}, nobody.lines(1));
    UidClient other(fault, kNobodyId - 1, {"connect", "3"});
    EXPECT_EQ(std::vector<std::string>{"served 3"}, other.lines(1));
    EXPECT_TRUE(fault.platform.echoServed());
    EXPECT_NE(std::string::npos, fault.platform.managerLog().find("connections of that uid"));
    nobody.stop();
    other.stop();
    EXPECT_TRUE(fault.survives());
}

TEST_F(UidFaults, OneUidTakesAQuarterOfAHostsHandOversAndOthersStillConnect) {
    FaultPlatform fault({"--max-handovers-per-host", "8"});
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    RawPeer host(fault.platform.socketPath());
    UniqueFd neverRead;  // the host takes none of its connections
    ASSERT_EQ(STATUS_OK, host.add("stuck", &neverRead));
    UidClient flooder(fault, kNobodyId, {"find", "stuck", "20"});
    EXPECT_EQ(std::vector<std::string>{"found 2"}, flooder.lines(1));
    UidClient bystander(fault, kNobodyId - 1, {"find", "stuck", "3"});
    EXPECT_EQ(std::vector<std::string>{"found 2"}, bystander.lines(1));
    flooder.stop();
    bystander.stop();
    neverRead.reset();
    host.close();
    EXPECT_TRUE(fault.platform.waitForServiceGone("stuck"));
    EXPECT_TRUE(fault.survives());
}

TEST_F(UidFaults, ANameThePolicyGivesToAUidCannotBeSquattedByAnother) {
    TempDir dir;
    std::ofstream(dir.path("policy")) << "register clock user:65534\n"
                                         "register org.example.* user:65534\n";
    FaultPlatform fault({"--policy", dir.path("policy")});
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    // Before the service starts another uid is refused; after, the registry would
    // refuse it anyway.
    UidClient early(fault, kNobodyId - 1, {"add", "clock", "org.example.Clock"});
    EXPECT_EQ((std::vector<std::string>{statusLine("clock", STATUS_PERMISSION_DENIED),
                                        statusLine("org.example.Clock", STATUS_PERMISSION_DENIED)}),
              early.lines(2));
    UidClient service(fault, kNobodyId, {"add", "clock", "org.example.Clock"});
    EXPECT_EQ((std::vector<std::string>{statusLine("clock", STATUS_OK),
                                        statusLine("org.example.Clock", STATUS_OK)}),
              service.lines(2));
    EXPECT_NE(std::string::npos,
              fault.platform.managerLog().find("refused org.example.Clock (uid 65533 pid "));
    EXPECT_NE(std::string::npos,
              fault.platform.managerLog().find("not allowed by the name policy"));
    {
        // Root may still take the name over.
        RawPeer root(fault.platform.socketPath());
        UniqueFd registration;
        EXPECT_EQ(STATUS_OK, root.add("clock", &registration, /*replace=*/true));
    }
    early.stop();
    service.stop();
    EXPECT_TRUE(fault.platform.waitForServiceGone("clock"));
    EXPECT_TRUE(fault.survives());
}

}  // namespace
