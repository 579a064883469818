// Starting and stopping the daemon: its socket file, a second manager, signals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "test_support.h"

using namespace platform;
using namespace orvex::test;

namespace {

// Each probe opens a new connection and allows it 2000 ms to answer a query.
bool answers(const std::string& path) {
    return RawPeer(path).answersQuery(2000);
}

TEST(ManagerLifecycle, RefusesToStartWhenALiveManagerAnswers) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    // The second manager gets 10 s; it must exit nonzero on its own, not by timeout, and say
    // "already running".
    RunResult second =
        runProcess({servicemanagerBinary(), "--socket", platform.socketPath()}, {}, 10000);
    EXPECT_NE(0, second.status);
    EXPECT_FALSE(second.timedOut);
    EXPECT_NE(std::string::npos, second.err.find("already running")) << second.err;
    // The first one still has its socket and answers.
    EXPECT_TRUE(answers(platform.socketPath()));
}

TEST(ManagerLifecycle, RemovesAStaleSocketFileAndServes) {
    TempDir dir("orvex-manager");
    std::string path = dir.path("servicemanager");
    // Bound and closed without removing the file: what a manager killed with SIGKILL
    // leaves behind.
    ASSERT_TRUE(bindUnix(path));
    // Nothing accepts on the path, which confirms the file is stale before the manager replaces it
    // and serves there.
    ASSERT_FALSE(socketAccepts(path));
    ChildOptions quiet;
    quiet.stderrPath = dir.path("log");
    Child manager({servicemanagerBinary(), "--socket", path}, {}, quiet);
    EXPECT_TRUE(waitUntil([&] { return answers(path); }));
}

TEST(ManagerLifecycle, RefusesAPathThatIsNoSocket) {
    TempDir dir("orvex-manager");
    std::string path = dir.path("plainfile");
    { std::ofstream(path) << "keep me"; }
    // A regular file at the socket path makes the manager exit with status 1 and leave the file
    // and its contents in place.
    RunResult result = runProcess({servicemanagerBinary(), "--socket", path});
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos, result.err.find("not a socket")) << result.err;
    EXPECT_TRUE(fileExists(path));
}

TEST(ManagerLifecycle, CreatesTheDirectoryAndAWorldWritableSocket) {
    TempDir dir("orvex-manager");
    // Neither run/ nor run/orvex exists yet, so the manager must create both levels of the path.
    std::string path = dir.path("run/orvex/servicemanager");
    ChildOptions quiet;
    quiet.stderrPath = dir.path("log");
    Child manager({servicemanagerBinary(), "--socket", path}, {}, quiet);
    ASSERT_TRUE(waitUntil([&] { return answers(path); }));
    struct stat info {};
    ASSERT_EQ(0, stat(dir.path("run/orvex").c_str(), &info));
    // The mask 07777 also takes in the setuid, setgid and sticky bits, so the directory must be
    // exactly 0755.
    EXPECT_EQ(0755u, info.st_mode & 07777);
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(0666u, info.st_mode & 0777);
}

TEST(ManagerLifecycle, RemovesItsSocketOnSigtermAndSigint) {
    // Each signal must give a clean exit status of 0 and remove the socket file the manager
    // created.
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir("orvex-manager");
        std::string path = dir.path("servicemanager");
        ChildOptions quiet;
        quiet.stderrPath = dir.path("log");
        Child manager({servicemanagerBinary(), "--socket", path}, {}, quiet);
        ASSERT_TRUE(waitUntil([&] { return answers(path); }));
        ASSERT_TRUE(manager.signal(sig));
        EXPECT_EQ(std::optional<int>(0), manager.wait()) << strsignal(sig);
        EXPECT_FALSE(fileExists(path)) << strsignal(sig);
    }
}

TEST(ManagerLifecycle, UsesTheEnvironmentsPathWithoutAnOption) {
    TempDir dir("orvex-manager");
    std::string path = dir.path("from-env");
    ChildOptions quiet;
    quiet.stderrPath = dir.path("log");
    // With no --socket option, the path comes from the kServiceManagerEnv environment variable.
    Child manager({servicemanagerBinary()}, {std::string(kServiceManagerEnv) + "=" + path}, quiet);
    EXPECT_TRUE(waitUntil([&] { return answers(path); }));
}

TEST(ManagerLifecycle, HelpVersionAndBadOptions) {
    RunResult help = runProcess({servicemanagerBinary(), "--help"});
    EXPECT_EQ(0, help.status);
    // A find result of 0 means the output starts with that text.
    EXPECT_EQ(0u, help.out.find("usage: servicemanager"));
    RunResult version = runProcess({servicemanagerBinary(), "--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(0u, version.out.find("servicemanager "));
    // Status 1, as servicemanager(8) says, and the message names what was wrong.
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-hx"}, "unknown option -x"},
        {{"--max-names", "0"}, "option --max-names needs a positive number, not '0'"},
        {{"--max-names-per-uid=12x"},
         "option --max-names-per-uid needs a positive number, not '12x'"},
        {{"--max-connections"}, "option --max-connections needs a value"},
        {{"stray"}, "unexpected argument stray"},
    };
    // Each bad case must exit with 1, and stderr must begin with "servicemanager: " and the exact
    // message. In the "-hx" case, short options are read letter by letter, so the error names only
    // x and the run fails instead of printing help.
    for (const auto& [args, message] : bad) {
        std::vector<std::string> argv = {servicemanagerBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult result = runProcess(argv);
        EXPECT_EQ(1, result.status) << args[0];
        EXPECT_EQ(0u, result.err.find("servicemanager: " + message + "\n")) << result.err;
    }
}

}  // namespace
