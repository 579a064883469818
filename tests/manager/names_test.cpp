// Names through the daemon: which are accepted, their order, replacement, removal.
// Every unit the rules refuse is registry_test.cpp's; a host process dying is
// services_test.cpp's.
#include <gtest/gtest.h>

#include "platform/manager_protocol.h"
#include "test_support.h"

using namespace platform;
using namespace orvex::test;

namespace {

class ManagerNames : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(platform.ready()) << platform.managerLog(); }
    TestPlatform platform;
};

TEST_F(ManagerNames, InvalidNamesAreRefusedAndNotListed) {
    RawPeer client(platform.socketPath());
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
        // The manager did not keep the registration connection it was given.
        EXPECT_TRUE(peerCloses(hostEnd.get(), 2000)) << what;
    }
    EXPECT_TRUE(client.list().empty());
    EXPECT_NE(std::string::npos, platform.managerLog().find("refused an invalid name"));
}

TEST_F(ManagerNames, LongestNameAndEveryAllowedCharacterAreAccepted) {
    RawPeer client(platform.socketPath());
    std::string longest(kMaxServiceNameUnits, 'L');
    std::string allChars = "azAZ09._-/";
    UniqueFd a, b;
    ASSERT_EQ(STATUS_OK, client.add(longest, &a));
    ASSERT_EQ(STATUS_OK, client.add(allChars, &b));
    EXPECT_EQ((std::vector<std::string>{longest, allChars}), client.list());
}

TEST_F(ManagerNames, ListIsInRegistrationOrder) {
    RawPeer client(platform.socketPath());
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

TEST_F(ManagerNames, ALiveNameIsReplacedInPlaceOnlyWhenAskedAndTheOldHostIsTold) {
    RawPeer client(platform.socketPath());
    UniqueFd first, other, second, refused;
    ASSERT_EQ(STATUS_OK, client.add("svc", &first));
    ASSERT_EQ(STATUS_OK, client.add("other", &other));
    // A second instance that does not ask to replace is refused: no storm.
    EXPECT_EQ(STATUS_ALREADY_EXISTS, client.add("svc", &refused));
    ASSERT_EQ(STATUS_OK, client.add("svc", &second, /*replace=*/true));
    // The old host is told, then its registration connection is closed; the name
    // stays in its place.
    RawPeer old(std::move(first));
    wire::Message notice;
    ASSERT_EQ(STATUS_OK, old.read(&notice));
    EXPECT_EQ(kHostReplaced, notice.header.code);
    EXPECT_TRUE(peerCloses(old.fd()));
    EXPECT_EQ((std::vector<std::string>{"svc", "other"}), client.list());
    // Lookups now reach the new registration.
    UniqueFd clientEnd;
    ASSERT_EQ(STATUS_OK, client.find("svc", &clientEnd));
    wire::Message connect;
    EXPECT_EQ(STATUS_OK, RawPeer(std::move(second)).read(&connect));
    EXPECT_NE(std::string::npos, platform.managerLog().find("replaced svc"));
}

TEST_F(ManagerNames, ClosingTheRegistrationRemovesTheNameAtOnce) {
    RawPeer client(platform.socketPath());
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

}  // namespace
