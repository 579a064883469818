// `orvex call` through the real binary against a recorder host: what is sent (read
// back from the recorder's log), what is printed, the diagnostics and the status.
#include "tool_harness.h"

namespace orvex::test {
namespace {

class CallTest : public RecorderTest {
  protected:
    // A successful call with `args` after "call rec CODE": the recorder saw exactly
    // `items` after the token, and the reply echoes them.
    void expectSent(const std::vector<std::string>& args, const std::string& items) {
        std::vector<std::string> words{"call", "rec", "7"};
        words.insert(words.end(), args.begin(), args.end());
        std::string before = log();
        RunResult r = orvex(words);
        EXPECT_EQ(r.out, resultLine(items)) << items;
        EXPECT_EQ(r.err, "") << items;
        EXPECT_EQ(r.status, 0) << items;
        EXPECT_EQ(log(), before + logLine(7, items));
    }
};

TEST_F(CallTest, MissingOperandsSendNothing) {
    RunResult r = orvex({"call"});
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "orvex: No service specified for call\n");
    EXPECT_EQ(r.status, 10);

    r = orvex({"call", "rec"});
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "orvex: No code specified for call\n");
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(log(), "");
}

TEST_F(CallTest, UnregisteredServiceDoesNotExist) {
    RunResult r = orvex({"call", "nothing", "7", "i32", "1"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvex: Service nothing does not exist\n");
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(log(), "");
}

TEST_F(CallTest, NoArgumentsSendsOnlyTheToken) {
    expectSent({}, "");
    RunResult r = orvex({"call", "rec", "abc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log(), logLine(7, "") + logLine(0, ""));
}

TEST_F(CallTest, EachArgumentWordInOrder) {
    expectSent({"i32", "5", "s16", "hi", "null"}, "i32 5, s16 \"hi\", null");
    expectSent({"null", "null"}, "null, null");
    expectSent({"s16", "", "s16", "a\"b\\c\nd\te"}, "s16 \"\", s16 \"a\\\"b\\\\c\\nd\\te\"");
    expectSent({"s16", "caf\xc3\xa9\xe2\x82\xac"}, "s16 \"caf\\u00e9\\u20ac\"");
}

TEST_F(CallTest, IntegersAreReadLikeAtoi) {
    expectSent({"i32", "abc"}, "i32 0");
    expectSent({"i32", "  12"}, "i32 12");
    expectSent({"i32", "+4"}, "i32 4");
    expectSent({"i32", "7x9"}, "i32 7");
    expectSent({"i32", "-2147483648"}, "i32 -2147483648");
}

TEST_F(CallTest, WordsStartingWithDashAreArgumentsNotOptions) {
    expectSent({"i32", "-1", "s16", "-h", "i32", "-x"}, "i32 -1, s16 \"-h\", i32 0");
}

// An argument error stops the words, but the call is still sent with what came
// before it; the usage text follows the result.
TEST_F(CallTest, ArgumentErrorsStillSendTheCall) {
    struct Case {
        std::vector<std::string> args;
        std::string diagnostic;
        std::string items;
    };
    const std::vector<Case> cases = {
        {{"i32"}, "orvex: no integer supplied for 'i32'\n", ""},
        {{"s16"}, "orvex: no string supplied for 's16'\n", ""},
        {{"i32", "1", "s16"}, "orvex: no string supplied for 's16'\n", "i32 1"},
        {{"i32", "5", "bogus", "s16", "x"}, "orvex: unknown option bogus\n", "i32 5"},
        {{"I32", "1"}, "orvex: unknown option I32\n", ""},
        {{"null", "NULL"}, "orvex: unknown option NULL\n", "null"},
        {{""}, "orvex: unknown option \n", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"call", "rec", "9"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::string before = log();
        RunResult r = orvex(words);
        EXPECT_EQ(r.out, resultLine(c.items) + kUsage) << c.diagnostic;
        EXPECT_EQ(r.err, c.diagnostic);
        EXPECT_EQ(r.status, 10) << c.diagnostic;
        EXPECT_EQ(log(), before + logLine(9, c.items));
    }
}

// The recorder fails code 101 with "timed out", dies on 100 and refuses codes
// above 101; the reply is printed as it stands and the failure is reported.
TEST_F(CallTest, FailedCallsAreReportedWithStatus30) {
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"101", "timed out"}, {"300", "unknown call code"}};
    for (const auto& [code, text] : failures) {
        RunResult r = orvex({"call", "rec", code, "i32", "1"});
        EXPECT_EQ(r.out, "Result: Parcel()\n") << code;
        EXPECT_EQ(r.err, "orvex: Call to rec failed: " + text + "\n");
        EXPECT_EQ(r.status, 30) << code;
    }
    EXPECT_EQ(log(), logLine(101, "i32 1") + logLine(300, "i32 1"));
}

TEST_F(CallTest, AServicesOwnErrorIsReportedWithItsCodeAndMessage) {
    RunResult r = orvex({"call", "rec", "102"});
    EXPECT_EQ(r.out, "Result: Parcel(i32 2, s16 \"no such key\")\n");
    EXPECT_EQ(r.err, "orvex: Call to rec failed: service error 2: no such key\n");
    EXPECT_EQ(r.status, 30);
}

TEST_F(CallTest, DeadServiceIsReportedWithStatus30) {
    RunResult r = orvex({"call", "rec", "100", "s16", "bye"});
    EXPECT_EQ(r.out, "Result: Parcel()\n");
    EXPECT_EQ(r.err, "orvex: Call to rec failed: dead object\n");
    EXPECT_EQ(r.status, 30);
    EXPECT_EQ(log(), logLine(100, "s16 \"bye\""));
}

TEST_F(CallTest, RefusedCallAfterArgumentErrorKeepsStatus10) {
    RunResult r = orvex({"call", "rec", "300", "i32"});
    EXPECT_EQ(r.out, "Result: Parcel()\n" + kUsage);
    EXPECT_EQ(r.err,
              "orvex: no integer supplied for 'i32'\n"
              "orvex: Call to rec failed: unknown call code\n");
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(log(), logLine(300, ""));
}

TEST_F(CallTest, ArgumentsBeyondTheParcelAreReported) {
    // Strings of 120 KiB (each under the kernel's per-word limit) until the UTF-16
    // data passes the parcel's 2 MiB: the call is sent with the strings that fit.
    std::string big(120 * 1024, 'x');
    std::vector<std::string> words{"call", "rec", "7"};
    for (int i = 0; i < 10; ++i) {
        words.push_back("s16");
        words.push_back(big);
    }
    RunResult r = orvex(words);
    EXPECT_EQ(r.err, "orvex: Arguments do not fit in the send parcel: too large\n");
    EXPECT_EQ(r.status, 10);
    EXPECT_TRUE(r.out.ends_with(")\n" + kUsage));
    std::string line = log();
    size_t strings = 0;
    for (size_t at = line.find("s16 \""); at != std::string::npos; at = line.find("s16 \"", at + 1))
        ++strings;
    EXPECT_EQ(strings, 8u);  // 8 * 240 KiB fit in 2 MiB, the 9th does not
}

}  // namespace
}  // namespace orvex::test
