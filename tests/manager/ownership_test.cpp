// Name ownership across uids: the kernel-reported uid owns a name, root may take it.
//
// These tests start registrations under other uids, so they need root; otherwise
// they are skipped.
#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

using namespace platform;
using namespace orvex::test;

namespace {

class ManagerOwnership : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!runningAsRoot())
            GTEST_SKIP() << "needs root to run registrations as other uids";
        ASSERT_TRUE(platform.ready()) << platform.managerLog();
    }

    // Starts manager-probe as `uid` adding `name`; the status it got, or nullopt.
    std::optional<int> addAs(uint32_t uid, const std::string& name) {
        std::string out = platform.directory() + "/probe-" + std::to_string(mProbes++) + ".out";
        ChildOptions options;
        options.uid = uid;
        options.gid = uid;
        options.stdoutPath = out;
        Child& probe =
            platform.startHost({testPeerBinary(), platform.socketPath(), "add", name}, options);
        if (!probe.started()) {
            ADD_FAILURE() << probe.failure();
            return std::nullopt;
        }
        std::optional<int> status;
        waitUntil([&] {
            std::ifstream in(out);
            std::string seen;
            int value = 0;
            if (in >> seen >> value && seen == name)
                status = value;
            return status.has_value();
        });
        return status;
    }

    TestPlatform platform;
    int mProbes = 0;
};

TEST_F(ManagerOwnership, AnotherUidCannotTakeAName) {
    ASSERT_EQ(std::optional<int>(STATUS_OK), addAs(kNobodyId, "theirs"));
    EXPECT_EQ(std::optional<int>(STATUS_PERMISSION_DENIED), addAs(kNobodyId - 1, "theirs"));
    EXPECT_NE(std::string::npos, platform.managerLog().find("refused theirs (uid 65533"));
    // The owner keeps it, and the refused uid can still register other names.
    EXPECT_EQ(std::vector<std::string>{"theirs"}, platform.listNames());
    EXPECT_EQ(std::optional<int>(STATUS_OK), addAs(kNobodyId - 1, "own"));
}

TEST_F(ManagerOwnership, RootMayReplaceAnotherUidsName) {
    ASSERT_EQ(std::optional<int>(STATUS_OK), addAs(kNobodyId, "shared"));
    RawPeer root(platform.socketPath());
    UniqueFd registration;
    EXPECT_EQ(std::optional<int>(STATUS_PERMISSION_DENIED), addAs(kNobodyId - 1, "shared"));
    ASSERT_EQ(STATUS_OK, root.add("shared", &registration, /*replace=*/true));
    EXPECT_NE(std::string::npos, platform.managerLog().find("replaced shared (uid 0"));
    // Now root's: the former owner is refused.
    EXPECT_EQ(std::optional<int>(STATUS_PERMISSION_DENIED), addAs(kNobodyId, "shared"));
    // Lookups reach root's registration.
    UniqueFd clientEnd;
    ASSERT_EQ(STATUS_OK, root.find("shared", &clientEnd));
    wire::Message connect;
    EXPECT_EQ(STATUS_OK, RawPeer(std::move(registration)).read(&connect));
}

TEST_F(ManagerOwnership, AFreedNameCanBeTakenByAnotherUid) {
    RawPeer root(platform.socketPath());
    UniqueFd registration;
    ASSERT_EQ(STATUS_OK, root.add("released", &registration));
    registration.reset();
    ASSERT_TRUE(platform.waitForServiceGone("released"));
    EXPECT_EQ(std::optional<int>(STATUS_OK), addAs(kNobodyId, "released"));
}

}  // namespace
