// The manager's name rules and registry: ownership, order, quotas, removal.
#include <gtest/gtest.h>

#include <string>

#include "manager_codec.h"
#include "platform/manager_protocol.h"
#include "registry.h"

using namespace platform;
using namespace platform::manager;
using platform::manager_codec::isValidServiceName;

namespace {

// Passes the length explicitly so that an embedded NUL, as in the five-unit "ab\0cd" case below,
// stays part of the name rather than ending it.
String16 name16(const std::string& text) {
    return String16(text.data(), text.size());
}

// Adds with replacing allowed, as a registrant that asks for it; root is privileged.
status_t addName(Registry& registry, const String16& name, uint32_t uid, int32_t pid,
                 ConnectionId connection, std::optional<ConnectionId>* replaced) {
    // The privileged flag comes from the uid alone, so a test reaches root's reserved room and
    // takeover rules just by passing uid 0.
    return registry.add(name, Registrant{uid, pid, uid == 0}, true, connection, replaced);
}

// Copies the registry's names in the registry's own order, so tests can compare them with a vector
// literal.
std::vector<std::string> namesOf(const Registry& registry) {
    std::vector<std::string> result;
    for (const String16& name : registry.names())
        result.push_back(utf8Of(name).c_str());
    return result;
}

// Covers each allowed class: lower and upper case letters, digits, '.', '_', '-' and '/', plus a
// name of exactly kMaxServiceNameUnits units.
TEST(NameRules, AcceptsEveryAllowedCharacterAndLength) {
    EXPECT_TRUE(isValidServiceName(String16("a")));
    EXPECT_TRUE(isValidServiceName(String16("org.example/Echo_2-b")));
    EXPECT_TRUE(isValidServiceName(
        String16("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/")));
    EXPECT_TRUE(isValidServiceName(name16(std::string(kMaxServiceNameUnits, 'x'))));
}

TEST(NameRules, RefusesEmptyTooLongAndForeignUnits) {
    EXPECT_FALSE(isValidServiceName(String16()));
    // One unit past the maximum is refused, which pins the boundary that the last case of the test
    // above accepts.
    EXPECT_FALSE(isValidServiceName(name16(std::string(kMaxServiceNameUnits + 1, 'x'))));
    // Whitespace, control characters, other ASCII punctuation and a non-ASCII letter are each
    // refused; the streamed name shows which one failed.
    for (const char* bad : {"a b", "a@b", "a:b", "a\\b", "a\tb", "a\nb", "a+b", "é", "a*"}) {
        EXPECT_FALSE(isValidServiceName(String16(bad))) << bad;
    }
    // The NUL sits in the middle, so a check that stops at the first NUL would see only "ab" and
    // accept it.
    EXPECT_FALSE(isValidServiceName(name16(std::string("ab\0cd", 5))));
    const char16_t wide[] = {u'a', 0x0100, u'b'};
    EXPECT_FALSE(isValidServiceName(String16(wide, 3)));
    // A check that looked only at the low byte would see '.' here and accept it, so the whole
    // 16-bit unit must be tested.
    const char16_t highByteDot[] = {u'a', 0x012E};  // low byte is '.'
    EXPECT_FALSE(isValidServiceName(String16(highByteDot, 2)));
    // A lone high surrogate, a lone low surrogate, a valid surrogate pair and DEL (0x7F) are all
    // refused.
    const std::u16string surrogatesAndDel[] = {{u'a', char16_t(0xD800)},
                                               {char16_t(0xDC00), u'a'},
                                               {char16_t(0xD83D), char16_t(0xDE00)},
                                               {u'a', char16_t(0x7F)}};
    for (const std::u16string& units : surrogatesAndDel)
        EXPECT_FALSE(isValidServiceName(String16(units.data(), units.size())));
}

// Names come back in the order they were added, not sorted: "zeta" stays ahead of "alpha".
TEST(Registry, KeepsRegistrationOrderAndFindsByName) {
    Registry registry(RegistryLimits{});
    std::optional<ConnectionId> replaced;
    ASSERT_EQ(STATUS_OK, addName(registry, String16("zeta"), 1000, 10, 1, &replaced));
    ASSERT_EQ(STATUS_OK, addName(registry, String16("alpha"), 1000, 10, 2, &replaced));
    ASSERT_EQ(STATUS_OK, addName(registry, String16("mid"), 1001, 11, 3, &replaced));
    // The three names were new, so no call sets the replaced connection.
    EXPECT_FALSE(replaced);
    EXPECT_EQ((std::vector<std::string>{"zeta", "alpha", "mid"}), namesOf(registry));
    const Registration* found = registry.find(String16("alpha"));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(2u, found->connection);
    EXPECT_EQ(1000u, found->ownerUid);
    EXPECT_EQ(nullptr, registry.find(String16("nosuch")));
}

// removeConnection returns the name that connection held, and returns nothing for a connection
// that holds none.
TEST(Registry, RemovingAConnectionForgetsItsNameOnly) {
    Registry registry(RegistryLimits{});
    std::optional<ConnectionId> replaced;
    ASSERT_EQ(STATUS_OK, addName(registry, String16("a"), 1000, 10, 1, &replaced));
    ASSERT_EQ(STATUS_OK, addName(registry, String16("b"), 1000, 10, 2, &replaced));
    ASSERT_EQ(STATUS_OK, addName(registry, String16("c"), 1000, 10, 3, &replaced));
    std::optional<String16> removed = registry.removeConnection(2);
    ASSERT_TRUE(removed);
    EXPECT_EQ(String16("b"), *removed);
    // A second removal of the same connection, and a connection that was never added, both return
    // nothing.
    EXPECT_FALSE(registry.removeConnection(2));
    EXPECT_FALSE(registry.removeConnection(99));
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), namesOf(registry));
    // The per-uid count drops from 3 to 2 when "b" goes.
    EXPECT_EQ(2u, registry.namesOfUid(1000));
    // The name is free again and goes to the end.
    ASSERT_EQ(STATUS_OK, addName(registry, String16("b"), 1001, 11, 4, &replaced));
    EXPECT_EQ((std::vector<std::string>{"a", "c", "b"}), namesOf(registry));
}

TEST(Registry, OwnerReplacesItsNameInPlaceAndOthersCannot) {
    Registry registry(RegistryLimits{});
    std::optional<ConnectionId> replaced;
    ASSERT_EQ(STATUS_OK, addName(registry, String16("first"), 1000, 10, 1, &replaced));
    ASSERT_EQ(STATUS_OK, addName(registry, String16("second"), 1000, 10, 2, &replaced));

    // A different uid is refused even though the helper asks for replacement, and the registration
    // stays on connection 1.
    EXPECT_EQ(STATUS_PERMISSION_DENIED,
              addName(registry, String16("first"), 1001, 11, 3, &replaced));
    EXPECT_FALSE(replaced);
    EXPECT_EQ(1u, registry.find(String16("first"))->connection);

    // The same uid may replace from a new pid and connection; replaced reports the old connection
    // 1, and the name keeps its place.
    ASSERT_EQ(STATUS_OK, addName(registry, String16("first"), 1000, 12, 4, &replaced));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(1u, *replaced);
    EXPECT_EQ(4u, registry.find(String16("first"))->connection);
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), namesOf(registry));
    // Replacing does not count as a new name: uid 1000 still has 2, not 3.
    EXPECT_EQ(2u, registry.namesOfUid(1000));
    // The replaced connection no longer holds the name.
    EXPECT_FALSE(registry.removeConnection(1));
    EXPECT_EQ(2u, registry.size());
}

TEST(Registry, RootTakesANameOverAndTheCountsMove) {
    Registry registry(RegistryLimits{});
    std::optional<ConnectionId> replaced;
    ASSERT_EQ(STATUS_OK, addName(registry, String16("svc"), 1000, 10, 1, &replaced));
    // Root takes the name from uid 1000, and the count moves with it: 1000 drops to 0 and root
    // rises to 1.
    ASSERT_EQ(STATUS_OK, addName(registry, String16("svc"), 0, 1, 2, &replaced));
    EXPECT_EQ(0u, registry.find(String16("svc"))->ownerUid);
    EXPECT_EQ(0u, registry.namesOfUid(1000));
    EXPECT_EQ(1u, registry.namesOfUid(0));
    // Now root's: the former owner may not take it back.
    EXPECT_EQ(STATUS_PERMISSION_DENIED, addName(registry, String16("svc"), 1000, 10, 3, &replaced));
}

TEST(Registry, RefusesInvalidNames) {
    Registry registry(RegistryLimits{});
    std::optional<ConnectionId> replaced;
    // Invalid names get STATUS_BAD_VALUE and add nothing, so size stays 0.
    EXPECT_EQ(STATUS_BAD_VALUE, addName(registry, String16(""), 1000, 10, 1, &replaced));
    EXPECT_EQ(STATUS_BAD_VALUE, addName(registry, String16("with space"), 1000, 10, 1, &replaced));
    EXPECT_EQ(0u, registry.size());
}

TEST(Registry, TotalLimitAtAndPastIt) {
    // However small the limit, one name is kept for root.
    Registry registry(RegistryLimits{3, 100});
    std::optional<ConnectionId> replaced;
    ASSERT_EQ(STATUS_OK, addName(registry, String16("a"), 1000, 10, 1, &replaced));
    ASSERT_EQ(STATUS_OK, addName(registry, String16("b"), 1001, 10, 2, &replaced));
    // With a total of 3 and one kept for root, unprivileged names stop at 2: "a" and "b" fill
    // that, so "c" from uid 1002 is refused.
    EXPECT_EQ(STATUS_LIMIT_REACHED, addName(registry, String16("c"), 1002, 10, 3, &replaced));
    // Root takes the kept slot, making 3; the next root name is then refused because the total is
    // reached.
    ASSERT_EQ(STATUS_OK, addName(registry, String16("c"), 0, 10, 3, &replaced));
    EXPECT_EQ(STATUS_LIMIT_REACHED, addName(registry, String16("d"), 0, 10, 4, &replaced));
    // Replacing does not need a free slot.
    EXPECT_EQ(STATUS_OK, addName(registry, String16("b"), 1001, 10, 5, &replaced));
    ASSERT_TRUE(registry.removeConnection(1));
    // Removing connection 1 frees "a", leaving only "b" unprivileged (1 of 2) and 2 names in all,
    // so uid 1003 may add "d" and the total is 3 again.
    EXPECT_EQ(STATUS_OK, addName(registry, String16("d"), 1003, 10, 6, &replaced));
    EXPECT_EQ(3u, registry.size());
}

TEST(Registry, PerUidLimitAtAndPastItLeavesOtherUidsAlone) {
    Registry registry(RegistryLimits{100, 2});
    std::optional<ConnectionId> replaced;
    ASSERT_EQ(STATUS_OK, addName(registry, String16("a"), 1000, 10, 1, &replaced));
    ASSERT_EQ(STATUS_OK, addName(registry, String16("b"), 1000, 10, 2, &replaced));
    // Uid 1000 already holds 2, its quota, so a third name is refused while uid 1001 is still
    // allowed one.
    EXPECT_EQ(STATUS_LIMIT_REACHED, addName(registry, String16("c"), 1000, 10, 3, &replaced));
    EXPECT_EQ(STATUS_OK, addName(registry, String16("c"), 1001, 11, 4, &replaced));
    // Replacing one of its own names does not raise uid 1000's count, so it succeeds at the quota.
    EXPECT_EQ(STATUS_OK, addName(registry, String16("b"), 1000, 10, 5, &replaced));
    // Root at its own quota cannot take over another uid's name either.
    ASSERT_EQ(STATUS_OK, addName(registry, String16("r1"), 0, 1, 6, &replaced));
    ASSERT_EQ(STATUS_OK, addName(registry, String16("r2"), 0, 1, 7, &replaced));
    replaced.reset();
    // Root already holds r1 and r2, its per-uid quota of 2, so taking over "c" would give it a
    // third name; the takeover is refused and uid 1001 keeps "c".
    EXPECT_EQ(STATUS_LIMIT_REACHED, addName(registry, String16("c"), 0, 1, 8, &replaced));
    EXPECT_FALSE(replaced);
    EXPECT_EQ(1001u, registry.find(String16("c"))->ownerUid);
}

TEST(Registry, ALiveNameIsReplacedOnlyWhenAskedAndRoomIsKeptForThePrivileged) {
    Registry registry(RegistryLimits{32, 32, 2});
    std::optional<ConnectionId> replaced;
    ASSERT_EQ(STATUS_OK, addName(registry, String16("svc"), 1000, 10, 1, &replaced));
    EXPECT_EQ(STATUS_ALREADY_EXISTS,
              registry.add(String16("svc"), Registrant{1000, 11, false}, false, 2, &replaced));
    EXPECT_FALSE(replaced);
    // Unprivileged uids together stop two short of the total; root does not.
    for (ConnectionId id = 3; id < 34; ++id) {
        // With a total of 32 and 2 kept for root, "svc" plus ids 3 to 31 make 30 unprivileged
        // names, so ids 32 and 33 are refused; each id uses its own uid, so the per-uid quota of
        // 32 never binds.
        const status_t expected = id <= 31 ? STATUS_OK : STATUS_LIMIT_REACHED;
        EXPECT_EQ(expected, addName(registry, name16("n" + std::to_string(id)),
                                    1000 + static_cast<uint32_t>(id), 10, id, &replaced))
            << id;
    }
    // Root fills the two kept slots, making 32 in all; root.c is then refused by the total limit.
    EXPECT_EQ(STATUS_OK, addName(registry, String16("root.a"), 0, 1, 40, &replaced));
    EXPECT_EQ(STATUS_OK, addName(registry, String16("root.b"), 0, 1, 41, &replaced));
    EXPECT_EQ(STATUS_LIMIT_REACHED, addName(registry, String16("root.c"), 0, 1, 42, &replaced));
}

TEST(Registry, ManyRemovalsKeepOrderOfTheRest) {
    // Limits of 5000 leave room for all 4000 names of the one uid.
    Registry registry(RegistryLimits{5000, 5000});
    std::optional<ConnectionId> replaced;
    for (int i = 0; i < 4000; ++i) {
        ASSERT_EQ(STATUS_OK, addName(registry, name16("n" + std::to_string(i)), 1000, 10,
                                     static_cast<ConnectionId>(i + 1), &replaced));
    }
    // Connection i+1 holds "n<i>", so this removes n0, n2, n4 and so on; the k-th survivor is
    // "n<2k+1>", for example k=0 gives n1 and k=1999 gives n3999.
    for (int i = 0; i < 4000; i += 2)
        ASSERT_TRUE(registry.removeConnection(static_cast<ConnectionId>(i) + 1));
    std::vector<std::string> names = namesOf(registry);
    ASSERT_EQ(2000u, names.size());
    for (size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ("n" + std::to_string(2 * k + 1), names[k]);
    }
}

}  // namespace
