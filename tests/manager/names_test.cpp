// Names through the daemon: which are accepted, their order, replacement, removal.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "raw_client.h"
#include "test_support.h"

using namespace platform;
using namespace orvex::test;

namespace {

class ManagerNames : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(platform.ready()) << platform.managerLog(); }
    TestPlatform platform;
};

// Whether the peer of `fd` has closed it (EOF within timeoutMs).
bool closedByPeer(int fd, int timeoutMs = 5000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1)
        return false;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST_F(ManagerNames, InvalidNamesAreRefusedAndNotListed) {
    RawClient client(platform.socketPath());
    const char16_t nonAscii[] = {u'e', 0x00E9};
    const char16_t highDot[] = {u'a', 0x012E};
    std::vector<std::pair<std::string, String16>> cases = {
        {"empty", String16()},
        {"128 units", String16(std::string(128, 'n').c_str())},
        {"space", String16("two words")},
        {"colon", String16("a:b")},
        {"newline", String16("a\nb")},
        {"embedded 0 unit", String16("ab\0cd", 5)},
        {"non-ASCII", String16(nonAscii, 2)},
        {"unit past 0xFF", String16(highDot, 2)},
    };
    for (const auto& [what, name] : cases) {
        UniqueFd hostEnd;
        EXPECT_EQ(STATUS_BAD_VALUE, client.add(name, &hostEnd)) << what;
        EXPECT_FALSE(hostEnd) << what;
    }
    EXPECT_TRUE(client.list().empty());
    EXPECT_NE(std::string::npos, platform.managerLog().find("refused an invalid name"));
}

TEST_F(ManagerNames, LongestNameAndEveryAllowedCharacterAreAccepted) {
    RawClient client(platform.socketPath());
    std::string longest(kMaxServiceNameUnits, 'L');
    std::string allChars = "azAZ09._-/";
    UniqueFd a, b;
    ASSERT_EQ(STATUS_OK, client.add(longest, &a));
    ASSERT_EQ(STATUS_OK, client.add(allChars, &b));
    EXPECT_EQ((std::vector<std::string>{longest, allChars}), client.list());
}

TEST_F(ManagerNames, ListIsInRegistrationOrder) {
    RawClient client(platform.socketPath());
    std::vector<std::string> order = {"zulu", "alpha", "mike", "bravo", "x/y"};
    std::vector<UniqueFd> held(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(STATUS_OK, client.add(order[i], &held[i]));
    EXPECT_EQ(order, client.list());
    // Removing one from the middle keeps the rest in order; re-adding puts it last.
    held[2].reset();
    ASSERT_TRUE(waitUntil([&] { return client.list().size() == 4; }));
    EXPECT_EQ((std::vector<std::string>{"zulu", "alpha", "bravo", "x/y"}), client.list());
    ASSERT_EQ(STATUS_OK, client.add("mike", &held[2]));
    EXPECT_EQ((std::vector<std::string>{"zulu", "alpha", "bravo", "x/y", "mike"}), client.list());
}

TEST_F(ManagerNames, SameUidReplacesItsOwnNameInPlace) {
    RawClient client(platform.socketPath());
    UniqueFd first, other, second;
    ASSERT_EQ(STATUS_OK, client.add("svc", &first));
    ASSERT_EQ(STATUS_OK, client.add("other", &other));
    ASSERT_EQ(STATUS_OK, client.add("svc", &second));
    // The old registration connection is closed; the name stays in its place.
    EXPECT_TRUE(closedByPeer(first.get()));
    EXPECT_EQ((std::vector<std::string>{"svc", "other"}), client.list());
    // Lookups now reach the new registration.
    UniqueFd clientEnd;
    ASSERT_EQ(STATUS_OK, client.find("svc", &clientEnd));
    wire::MessageReader reader;
    EXPECT_EQ(STATUS_OK, wire::readMessage(second.get(), &reader, wire::monotonicMs() + 5000));
    EXPECT_NE(std::string::npos, platform.managerLog().find("replaced svc"));
}

TEST_F(ManagerNames, ClosingTheRegistrationRemovesTheNameAtOnce) {
    RawClient client(platform.socketPath());
    UniqueFd keep, drop;
    ASSERT_EQ(STATUS_OK, client.add("keep", &keep));
    ASSERT_EQ(STATUS_OK, client.add("drop", &drop));
    drop.reset();
    ASSERT_TRUE(waitUntil([&] { return client.list() == std::vector<std::string>{"keep"}; }));
    UniqueFd none;
    ASSERT_EQ(STATUS_OK, client.find("drop", &none));
    EXPECT_FALSE(none);
    EXPECT_NE(std::string::npos, platform.managerLog().find("removed drop"));
}

TEST_F(ManagerNames, AHostProcessDyingTakesItsNamesWithIt) {
    Child& probe =
        platform.startHost({MANAGER_PROBE_BINARY, platform.socketPath(), "add", "p.one", "p.two"});
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(platform.waitForService("p.two")) << platform.managerLog();
    RawClient client(platform.socketPath());
    UniqueFd mine;
    ASSERT_EQ(STATUS_OK, client.add("mine", &mine));
    probe.signal(SIGKILL);
    ASSERT_TRUE(probe.wait());
    ASSERT_TRUE(waitUntil([&] { return client.list() == std::vector<std::string>{"mine"}; }))
        << platform.managerLog();
}

}  // namespace
