// `orvex list` through the real binary, against a real manager and against a
// scripted one that holds names a real manager refuses.
#include "tool_harness.h"

namespace orvex::test {
namespace {

// With no services registered, the listing is just the count header with zero, and the exit status
// is 0.
TEST(ListTest, EmptyManager) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready()) << platform.managerLog();
    RunResult r = platform.runOrvex({"list"});
    EXPECT_EQ(r.out, "Found 0 services:\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

class ListRecordersTest : public RecorderTest {};

// The fixture's SetUp has already registered "rec" with its own recorder, so three services are
// listed here.
TEST_F(ListRecordersTest, ThreeServicesInRegistrationOrderExtraWordsIgnored) {
    // The order of registration is rec, then zeta, then alpha. The expected lines keep that order
    // and are not sorted by name.
    startRecorder("zeta");
    startRecorder("alpha");
    // The words after "list", even "-h", change nothing: no usage text appears and the exit status
    // is 0.
    RunResult r = orvex({"list", "extra", "-h"});
    EXPECT_EQ(r.out,
              "Found 3 services:\n"
              "0\trec: [orvex.test.IRecorder]\n"
              "1\tzeta: [orvex.test.IRecorder]\n"
              "2\talpha: [orvex.test.IRecorder]\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // log() reads only the log of "rec", which stays empty because listing sends no call that the
    // recorder would write down.
    EXPECT_EQ(log(), "");  // only interface queries, which the host answers itself
}

TEST(ScriptedListTest, LinesForEveryKindOfAnswer) {
    // Each KIND picks what FIND returns for the name, and the "%0" markers become 0x0000 units in
    // the decoded name.
    ScriptedManager manager({"live:first", "missing:gone", "dead:dying", "failquery:refuser",
                             "intquery:numeric", "unnamed:anon", "live:nul%0in%0side",
                             "live:caf\xc3\xa9\xe2\x82\xac", "live:\xf0\x9f\x98\x80"});
    ASSERT_TRUE(manager.ready());
    RunResult r = manager.orvex({"list"});
    // Only live entries print their interface name. Every other kind shows empty brackets but
    // still gets a line. The 0x0000 units disappear from the printed name, and the expected lines
    // show the name's non-ASCII characters as '?'.
    EXPECT_EQ(r.out,
              "Found 9 services:\n"
              "0\tfirst: [orvex.test.IScripted]\n"
              "1\tgone: []\n"
              "2\tdying: []\n"
              "3\trefuser: []\n"
              "4\tnumeric: []\n"
              "5\tanon: []\n"
              "6\tnulinside: [orvex.test.IScripted]\n"
              "7\tcaf??: [orvex.test.IScripted]\n"
              "8\t??: [orvex.test.IScripted]\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Far more output than one buffer of textOut: every line must reach stdout, in order.
TEST(ScriptedListTest, LongListingReachesStdoutWhole) {
    std::vector<std::string> entries;
    std::string expected = "Found 3000 services:\n";
    // Even indexes are live and odd ones are missing, so i=1 expects "1\tservice.number.1: []".
    for (int i = 0; i < 3000; ++i) {
        std::string name = "service.number." + std::to_string(i);
        entries.push_back((i % 2 ? "missing:" : "live:") + name);
        expected +=
            std::to_string(i) + "\t" + name + ": [" + (i % 2 ? "" : "orvex.test.IScripted") + "]\n";
    }
    ScriptedManager manager(entries);
    ASSERT_TRUE(manager.ready());
    RunResult r = manager.orvex({"list"});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(ScriptedListTest, CheckAndCallSeeWhatTheLookupGives) {
    ScriptedManager manager({"live:first", "missing:gone"});
    ASSERT_TRUE(manager.ready());
    // A null lookup answer prints "not found", yet check still exits with 0.
    RunResult r = manager.orvex({"check", "gone"});
    EXPECT_EQ(r.out, "Service gone: not found\n");
    EXPECT_EQ(r.status, 0);
    r = manager.orvex({"check", "first"});
    EXPECT_EQ(r.out, "Service first: found\n");
    EXPECT_EQ(r.status, 0);
}

TEST(ScriptedCallTest, ServicesWithoutAnInterfaceNameDoNotExist) {
    ScriptedManager manager(
        {"missing:gone", "dead:dying", "failquery:refuser", "intquery:numeric", "unnamed:anon"});
    ASSERT_TRUE(manager.ready());
    // "unlisted" is not in the script, so FIND answers it with a null reference, the same as
    // "missing".
    for (std::string name : {"gone", "dying", "refuser", "numeric", "anon", "unlisted"}) {
        RunResult r = manager.orvex({"call", name, "7", "i32", "1"});
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, "orvex: Service " + name + " does not exist\n") << name;
        // Every one of these lookups ends the same way: the text on stderr and exit status 10.
        EXPECT_EQ(r.status, 10) << name;
    }
}

// The scripted "live" object answers every call with its code, so the reply shows
// the code that atoi read from the CODE word.
TEST(ScriptedCallTest, CodeIsReadLikeAtoi) {
    ScriptedManager manager({"live:first"});
    ASSERT_TRUE(manager.ready());
    // Each pair is the CODE word and the reply item. Leading blanks and a sign are accepted, and
    // reading stops at the first non-digit. So "0x10" gives 0, "+7x" gives 7 and the empty word
    // gives 0.
    const std::vector<std::pair<std::string, std::string>> codes = {
        {"5", "i32 5"},    {"abc", "i32 0"},     {"  42", "i32 42"},
        {"+7x", "i32 7"},  {"-1", "i32 -1"},     {"", "i32 0"},
        {"0x10", "i32 0"}, {"\t-12", "i32 -12"}, {"2147483647", "i32 2147483647"}};
    for (const auto& [word, item] : codes) {
        RunResult r = manager.orvex({"call", "first", word});
        EXPECT_EQ(r.out, "Result: Parcel(" + item + ")\n") << word;
        EXPECT_EQ(r.err, "") << word;
        EXPECT_EQ(r.status, 0) << word;
    }
}

}  // namespace
}  // namespace orvex::test
