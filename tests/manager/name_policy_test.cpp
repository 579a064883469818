// The name policy: its file, with errors at file:line, and who may register what.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "name_policy.h"
#include "test_support.h"

using namespace platform;
using namespace platform::manager;
using namespace orvex::test;

namespace {

// Parses text that is expected to be valid, under the file name "test". A failure is reported with
// the parser's message, but the policy is still returned so the test goes on.
NamePolicy parsed(const std::string& text) {
    NamePolicy policy;
    std::string error;
    EXPECT_TRUE(NamePolicy::parse(text, "test", &policy, &error)) << error;
    return policy;
}

// Parses text that is expected to be refused, under the file name "p", so every error starts with
// "p:<line>:". If the text parses after all, it is printed.
std::string parseError(const std::string& text) {
    NamePolicy policy;
    std::string error;
    EXPECT_FALSE(NamePolicy::parse(text, "p", &policy, &error)) << text;
    return error;
}

bool may(const NamePolicy& policy, const PolicySubject& subject, const char* name) {
    return policy.mayRegister(subject, name);
}

// The primary gid defaults to 100, which no rule in these tests names. Supplementary groups are
// empty unless given.
PolicySubject user(uint32_t uid, uint32_t gid = 100, std::vector<uint32_t> groups = {}) {
    return PolicySubject{uid, gid, std::move(groups)};
}

TEST(NamePolicyFile, ErrorsNameTheLineAndWhatIsWrong) {
    // Only a prefix of each error is compared, so messages may go on past it. The escape byte
    // shows as '?' in its message. The over-long line is put second so that line counting, which
    // includes blank and comment lines, is also checked.
    const std::pair<std::string, std::string> cases[] = {
        {"# comment\n\n  \nfrobnicate x\n", "p:4: unknown statement 'frobnicate'"},
        {"register echo\n", "p:1: register needs a pattern and at least one"},
        {"register echo anyone\nregister a*b anyone\n", "p:2: 'a*b' is neither a service name"},
        {"register a\x1b[2J anyone\n", "p:1: 'a?[2J' is neither"},
        {"register echo everyone\n", "p:1: 'everyone' is not anyone, user:NAME"},
        {"register echo user:no-such-user-here\n", "p:1: unknown user 'no-such-user-here'"},
        {"register echo group:no-such-group-here\n", "p:1: unknown group 'no-such-group-here'"},
        {"system anyone\n", "p:1: 'anyone' cannot be a system user"},
        {"personal\n", "p:1: personal needs one prefix"},
        {"\n" + std::string(kMaxPolicyLineBytes + 1, ' ') + "\n", "p:2: line longer than 4096"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(expected, parseError(text).substr(0, expected.size())) << text;
    std::string many;
    for (size_t i = 0; i <= kMaxPolicyStatements; ++i)
        many += "register n" + std::to_string(i) + " anyone\n";
    EXPECT_EQ("p:4097: more than 4096 statements", parseError(many));
}

TEST(NamePolicyFile, LoadingNamesTheFileAndTakesOnlyARegularFile) {
    TempDir dir;
    NamePolicy policy;
    std::string error;
    // A trailing comment and a CRLF line end must both be accepted.
    std::ofstream(dir.path("good")) << "register echo user:1000 # a comment\r\n";
    ASSERT_TRUE(NamePolicy::load(dir.path("good"), &policy, &error)) << error;
    EXPECT_TRUE(may(policy, user(1000), "echo"));
    EXPECT_FALSE(may(policy, user(1001), "echo"));

    std::ofstream(dir.path("bad")) << "register echo anyone\nregister\n";
    EXPECT_FALSE(NamePolicy::load(dir.path("bad"), &policy, &error));
    EXPECT_EQ(dir.path("bad") + ":2: register needs a pattern and at least one user or group",
              error);
    EXPECT_FALSE(NamePolicy::load(dir.path("missing"), &policy, &error));
    EXPECT_EQ("cannot read " + dir.path("missing") + ": No such file or directory", error);
    // A directory must be refused as not a regular file instead of being read.
    EXPECT_FALSE(NamePolicy::load(dir.path(), &policy, &error));
    EXPECT_EQ("cannot read " + dir.path() + ": not a regular file", error);
    // One byte past kMaxPolicyBytes, all of it comment, so only the size check can refuse it.
    std::ofstream(dir.path("huge")) << std::string(kMaxPolicyBytes + 1, '#');
    EXPECT_FALSE(NamePolicy::load(dir.path("huge"), &policy, &error));
    EXPECT_EQ(dir.path("huge") + ": larger than 1048576 bytes", error);
}

TEST(NamePolicyDecisions, TheMostSpecificPatternDecidesAndEqualPatternsCombine) {
    // Specificity ranks an exact name over org.example.*, org.example.* over org.*, and org.* over
    // *. The two org.example.* lines are equally specific, so their subjects add up.
    const NamePolicy policy = parsed(
        "register * anyone\n"
        "register org.* user:1000\n"
        "register org.example.* user:1001\n"
        "register org.example.Clock user:1002\n"
        "register org.example.* group:500\n");
    EXPECT_TRUE(may(policy, user(1002), "org.example.Clock"));
    // The exact rule for 1002 decides, so 1001's broader org.example.* grant does not apply.
    EXPECT_FALSE(may(policy, user(1001), "org.example.Clock"));
    EXPECT_TRUE(may(policy, user(1001), "org.example.Other"));
    // org.example.* decides for org.example.Other, so 1000's org.* grant is not consulted.
    EXPECT_FALSE(may(policy, user(1000), "org.example.Other"));
    EXPECT_TRUE(may(policy, user(1000), "org.example"));  // "org.example.*" needs the dot
    // Only org.* matches, and it admits only 1000. The * rule is less specific and does not apply.
    EXPECT_FALSE(may(policy, user(1003), "org.other"));
    EXPECT_TRUE(may(policy, user(1003), "anything"));
    // The group of the second org.example.* line: as the primary group or another.
    EXPECT_TRUE(may(policy, user(1003, 500), "org.example.Other"));
    EXPECT_TRUE(may(policy, user(1003, 100, {20, 500}), "org.example.Other"));
    // Group 501 is not 500, and uid 1003 has no rule of its own here.
    EXPECT_FALSE(may(policy, user(1003, 100, {501}), "org.example.Other"));
}

TEST(NamePolicyDecisions, NamesNoRuleCoversAreLeftToRootTheOwnerAndSystemUsers) {
    NamePolicy policy = parsed("register echo anyone\nsystem user:1005 group:600\n");
    // Makes uid 2000 privileged alongside root, system user 1005, and group 600 whether primary or
    // supplementary.
    policy.setOwnerUid(2000);
    for (const PolicySubject& privileged :
         {user(0), user(2000), user(1005), user(1006, 600), user(1006, 100, {600})}) {
        EXPECT_TRUE(policy.isSystem(privileged)) << privileged.uid;
        EXPECT_TRUE(may(policy, privileged, "anything")) << privileged.uid;
    }
    EXPECT_FALSE(policy.isSystem(user(1000)));
    EXPECT_FALSE(may(policy, user(1000), "anything"));
    EXPECT_TRUE(may(policy, user(1000), "echo"));
    // Root and the owner may take even a name a rule gives to others.
    const NamePolicy given = parsed("register clock user:1000\n");
    EXPECT_TRUE(may(given, user(0), "clock"));
    // A system user only gets names no rule covers. Unlike root, 1005 is refused a name given to
    // uid 1000.
    EXPECT_FALSE(may(given, user(1005), "clock"));
}

TEST(NamePolicyDecisions, PersonalNamesBelongToTheUidThatIsPartOfThem) {
    // "personal user/" gives user/<uid>/... to that uid. The register line is a longer, more
    // specific prefix inside uid 1000's space.
    const NamePolicy policy = parsed("personal user/\nregister user/1000/shared* user:1001\n");
    EXPECT_TRUE(may(policy, user(1000), "user/1000/hello"));
    EXPECT_FALSE(may(policy, user(1001), "user/1000/hello"));
    // A longer prefix of the file's is more specific than the personal one.
    EXPECT_TRUE(may(policy, user(1001), "user/1000/shared.x"));
    EXPECT_FALSE(may(policy, user(1000), "user/1000/shared.x"));
    // None is personal: nothing after the uid, no slash after the uid, a leading zero, and a
    // non-numeric uid.
    for (const char* notPersonal : {"user/1000/", "user/1000", "user/01000/x", "user/x/y"})
        EXPECT_FALSE(may(policy, user(1000), notPersonal)) << notPersonal;
}

TEST(NamePolicyDecisions, TheBuiltInDefaultOpensOnlyTheSampleNamesAndPersonalOnes) {
    const NamePolicy policy = parsed(kBuiltInPolicy);
    for (const char* sample : {"echo", "settings", "activity"})
        EXPECT_TRUE(may(policy, user(kNobodyId), sample)) << sample;
    EXPECT_TRUE(may(policy, user(kNobodyId), "user/65534/mine"));
    // The personal name user/65534/mine belongs to kNobodyId, so the uid one below is refused.
    EXPECT_FALSE(may(policy, user(kNobodyId - 1), "user/65534/mine"));
    EXPECT_FALSE(may(policy, user(kNobodyId), "echo2"));
    EXPECT_FALSE(may(policy, user(kNobodyId), "org.example.Clock"));
    EXPECT_FALSE(policy.isSystem(user(kNobodyId)));
}

TEST(NamePolicyGroups, AConnectionsGroupsAreTheKernelsKeepingOnlyThoseThePolicyNames) {
    // setgroups needs privilege.
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to set this process's groups";
    const NamePolicy policy = parsed("register x group:4242 group:6000\n");
    // More groups than the first read takes; the kernel records them at socketpair().
    std::vector<gid_t> groups = {4242, 6000};
    // Adds 100 more groups, 102 in all, none named by the policy.
    for (gid_t gid = 5000; gid < 5100; ++gid)
        groups.push_back(gid);
    // Saves this process's groups so they can be restored right after socketpair().
    std::vector<gid_t> saved(static_cast<size_t>(getgroups(0, nullptr)));
    ASSERT_EQ(static_cast<int>(saved.size()),
              getgroups(static_cast<int>(saved.size()), saved.data()));
    ASSERT_EQ(0, setgroups(groups.size(), groups.data()));
    int ends[2];
    // The result is checked only after the groups are restored, so a failed socketpair never
    // leaves the test process with the changed groups.
    const int made = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    ASSERT_EQ(0, setgroups(saved.size(), saved.data()));
    ASSERT_EQ(0, made);
    const UniqueFd first(ends[0]), second(ends[1]);
    // groupsOf reads the peer's groups from the socket and keeps only 4242 and 6000, the two the
    // policy names, dropping the 100 others.
    EXPECT_EQ((std::vector<uint32_t>{4242, 6000}), policy.groupsOf(first.get()));
}

}  // namespace
