// One uid exhausting its quotas, names that must be refused, and a live name
// claimed by another uid. Clients of other uids are children dropped to uid 65534
// and 65533, so these need root (skipped otherwise, saying so).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "fault_fixture.h"
#include "platform/manager_protocol.h"

using namespace platform;
using namespace orvex::test;
using namespace orvex::test::faults;

namespace {

// fault_uid_client under `uid`, its stdout in a file of the platform's directory.
class UidClient {
  public:
    UidClient(const FaultPlatform& fault, uint32_t uid, std::vector<std::string> args)
        : mOut(fault.platform.directory() + "/uid-client-" + std::to_string(sCount++) + ".out") {
        std::vector<std::string> argv = {FAULT_UID_CLIENT, fault.platform.socketPath()};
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
    // Another uid registers, but may not take a name the first one holds.
    UidClient other(fault, kNobodyId - 1, {"add", "o1", "n1"});
    EXPECT_EQ((std::vector<std::string>{statusLine("o1", STATUS_OK),
                                        statusLine("n1", STATUS_PERMISSION_DENIED)}),
              other.lines(2));
    EXPECT_TRUE(echoServed(fault.platform));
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
    EXPECT_TRUE(echoServed(fault.platform));
    EXPECT_NE(std::string::npos, fault.platform.managerLog().find("connections of that uid"));
    nobody.stop();
    other.stop();
    EXPECT_TRUE(fault.survives());
}

TEST(NameFaults, NamesOutsideTheRulesAreRefusedAsBadValues) {
    FaultPlatform fault;
    ASSERT_TRUE(fault.ready) << fault.platform.managerLog();
    const std::vector<std::pair<const char*, std::u16string>> cases = {
        {"128 units", std::u16string(kMaxServiceNameUnits + 1, u'a')},
        {"embedded 0x0000", std::u16string(u"ab\0cd", 5)},
        {"lone high surrogate", std::u16string{u'a', char16_t(0xD800)}},
        {"lone low surrogate", std::u16string{char16_t(0xDC00), u'a'}},
        {"surrogate pair", std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
        {"DEL", std::u16string(u"a\x7f")},
        {"Latin-1 letter", std::u16string(u"caf\u00e9")},
        {"colon", std::u16string(u"a:b")},
        {"space", std::u16string(u"a b")},
        {"empty", std::u16string()},
    };
    UniqueFd manager = connectUnix(fault.platform.socketPath());
    ASSERT_TRUE(manager);
    for (const auto& [what, units] : cases) {
        int ends[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
        UniqueFd mine(ends[0]);
        Parcel data = managerData();
        ASSERT_EQ(STATUS_OK, data.writeString16(String16(units.data(), units.size())));
        ASSERT_EQ(STATUS_OK, data.writeObjectFd(UniqueFd(ends[1])));
        EXPECT_EQ(STATUS_BAD_VALUE, callRaw(manager.get(), kManagerAdd, data)) << what;
        data.clear();  // our copy of the registration end
        // The manager did not keep the registration connection it was given.
        EXPECT_TRUE(peerCloses(mine.get(), 2000)) << what;
    }
    EXPECT_EQ(std::vector<std::string>{"echo"}, fault.platform.listNames());
    manager.reset();
    EXPECT_TRUE(fault.survives());
}

}  // namespace
