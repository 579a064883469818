// The orvex driver through the real binary: options, usage, the manager, check and
// command words, with stdout, stderr and the exit status compared exactly.
#include <fstream>

#include "tool_harness.h"

namespace orvex::test {
namespace {

class DriverTest : public RecorderTest {};

TEST_F(DriverTest, NoWordsPrintsUsage) {
    RunResult r = orvex({});
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(DriverTest, HelpOptionsPrintUsageAndRunNoCommand) {
    const std::vector<std::vector<std::string>> lines = {
        {"-h"},         {"-?"},
        {"-h", "list"}, {"-?", "check", "rec"},
        {"-h", "-?"},   {"-h", "call", "rec", "7", "i32", "1"}};
    for (const auto& args : lines) {
        RunResult r = orvex(args);
        EXPECT_EQ(r.out, kUsage) << args[0] << " " << args.size();
        EXPECT_EQ(r.err, "") << args[0] << " " << args.size();
        EXPECT_EQ(r.status, 0) << args[0] << " " << args.size();
    }
    EXPECT_EQ(log(), "");  // the call after -h was not sent
}

TEST_F(DriverTest, UnknownOptionIsReportedByGetoptThenUsage) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"-x"}, {"-x", "list"}}) {
        RunResult r = runOrvexAt(mPlatform.socketPath(), args);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, std::string(orvexBinary()) + ": invalid option -- 'x'\n");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(DriverTest, OptionsStopAtTheFirstOtherWord) {
    RunResult r = orvex({"check", "-h"});
    EXPECT_EQ(r.out, "Service -h: not found\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    r = orvex({"--", "check", "rec"});
    EXPECT_EQ(r.out, "Service rec: found\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(DriverTest, CheckFoundNotFoundAndExtraWords) {
    RunResult r = orvex({"check", "rec"});
    EXPECT_EQ(r.out, "Service rec: found\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    r = orvex({"check", "nothing.here"});
    EXPECT_EQ(r.out, "Service nothing.here: not found\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // Only the first word is looked up; the word is printed as given, unconverted.
    r = orvex({"check", "caf\xc3\xa9", "rec"});
    EXPECT_EQ(r.out, "Service caf\xc3\xa9: not found\n");
    EXPECT_EQ(r.status, 0);
    r = orvex({"check", "rec", "nothing"});
    EXPECT_EQ(r.out, "Service rec: found\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(DriverTest, ResultsThatCannotBeWrittenAreAFailureNotASuccess) {
    // The shell sets standard output up as each case needs, then runs the tool.
    auto runWith = [&](const std::string& redirect) {
        return runProcess({"/bin/sh", "-c", "exec \"$0\" check rec " + redirect, orvexBinary()},
                          mPlatform.env());
    };
    const std::string lost = "orvex: Cannot write the results: ";
    RunResult full = runWith(">/dev/full");
    EXPECT_EQ(40, full.status);
    EXPECT_EQ(lost + "No space left on device\n", full.err);
    // Closed: /dev/null takes its number, so no socket does, and the output is lost.
    RunResult closed = runWith(">&-");
    EXPECT_EQ(40, closed.status);
    EXPECT_EQ(lost + "Bad file descriptor\n", closed.err);
    EXPECT_EQ(0, runWith(">/dev/null").status);
}

TEST_F(DriverTest, CheckWithoutServiceIsAUsageError) {
    RunResult r = orvex({"check"});
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "orvex: No service specified for check\n");
    EXPECT_EQ(r.status, 10);
}

TEST_F(DriverTest, UnknownCommandWordsAreCaseSensitive) {
    for (std::string word : {"LIST", "bogus", "Check", ""}) {
        RunResult r = orvex({word, "rec"});
        EXPECT_EQ(r.out, kUsage) << word;
        EXPECT_EQ(r.err, "orvex: Unknown command " + word + "\n") << word;
        EXPECT_EQ(r.status, 10) << word;
    }
}

// Each way of having no manager gives status 20 and only its diagnostic, whatever
// the command line says.
void expectNoManager(const std::string& path) {
    const std::vector<std::vector<std::string>> lines = {
        {}, {"-h"}, {"-x"}, {"list"}, {"check", "rec"}, {"call", "rec", "1"}, {"bogus"}};
    for (const auto& args : lines) {
        RunResult r = runOrvexAt(path, args);
        EXPECT_EQ(r.out, "") << path << " " << args.size();
        EXPECT_EQ(r.err, "orvex: Unable to get default service manager!\n") << path;
        EXPECT_EQ(r.status, 20) << path;
    }
}

class NoManagerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(fileExists(orvexBinary())) << orvexBinary(); }
    TempDir mDir{"orvex-nomanager"};
};

TEST_F(NoManagerTest, NoSocketAtThePath) {
    expectNoManager(mDir.path("absent"));
}

// Also what a manager killed with SIGKILL leaves behind.
TEST_F(NoManagerTest, SocketBoundButNotListening) {
    std::string path = mDir.path("bound");
    platform::UniqueFd fd = bindUnix(path);
    ASSERT_TRUE(fd);
    expectNoManager(path);
}

TEST_F(NoManagerTest, RegularFileAtThePath) {
    std::string path = mDir.path("file");
    std::ofstream(path) << "not a socket\n";
    expectNoManager(path);
}

}  // namespace
}  // namespace orvex::test
