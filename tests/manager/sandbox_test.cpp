// scripts/sandbox: the command runs against a private platform, and afterwards no
// process or socket of it is left, whether the command fails or Ctrl-C stops it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

using namespace orvex::test;

namespace {

// The path with links resolved; empty when it does not exist.
std::string realpath(const std::string& path) {
    std::error_code error;
    return std::filesystem::canonical(path, error).string();
}

// Pids of processes whose command line or environment mentions `text`.
std::vector<pid_t> processesMentioning(const std::string& text) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == getpid())
            continue;
        std::string base = std::string("/proc/") + entry->d_name;
        if (readFile(base + "/cmdline").find(text) != std::string::npos ||
            readFile(base + "/environ").find(text) != std::string::npos) {
            found.push_back(pid);
        }
    }
    closedir(proc);
    return found;
}

class Sandbox : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    // Starts the sandbox with a command that writes its socket path to a file and
    // waits for a stop file, then exits 3; waits until the command runs.
    std::unique_ptr<Child> start() {
        std::string script = "echo \"$ORVEX_SERVICE_MANAGER\" > " + dir + "/path; while [ ! -e " +
                             dir + "/stop ]; do sleep 0.02; done; exit 3";
        ChildOptions options;
        options.newProcessGroup = true;
        options.stderrPath = dir + "/sandbox.log";
        auto child = std::make_unique<Child>(
            std::vector<std::string>{"bash", ORVEX_SCRIPTS_DIR "/sandbox", "sh", "-c", script},
            std::vector<std::string>{"ORVEX_BUILD_DIR=" ORVEX_BUILD_ROOT}, options);
        EXPECT_TRUE(waitUntil([&] { return readFile(dir + "/path").size() > 1; }, 15000))
            << readFile(dir + "/sandbox.log");
        socketPath = readFile(dir + "/path");
        if (!socketPath.empty())
            socketPath.pop_back();  // the newline
        return child;
    }

    TempDir temp{"orvex-sandbox-test"};
    const std::string& dir = temp.path();
    std::string socketPath;
};

TEST_F(Sandbox, RunsTheCommandAgainstItsPlatformAndCleansUpAfterAFailure) {
    std::unique_ptr<Child> sandbox = start();
    ASSERT_FALSE(socketPath.empty());
    // The services are registered by the time the command runs.
    RunResult list = runProcess({testPeerBinary(), socketPath, "list"});
    EXPECT_EQ("echo\nsettings\nactivity\n", list.out);
    EXPECT_GE(processesMentioning(socketPath).size(), 2u);  // the manager and the host

    std::ofstream(dir + "/stop") << "";
    EXPECT_EQ(std::optional<int>(3), sandbox->wait(15000));
    EXPECT_TRUE(processesMentioning(socketPath).empty());
    EXPECT_FALSE(fileExists(socketPath));
}

TEST_F(Sandbox, RunsTheBuiltToolByItsNameFromAnyFolder) {
    // The checkout's own build tree is found from the script's place, not the cwd.
    std::vector<std::string> env;
    if (realpath(ORVEX_BUILD_ROOT) != realpath(ORVEX_SCRIPTS_DIR "/../build"))
        env.push_back("ORVEX_BUILD_DIR=" ORVEX_BUILD_ROOT);
    RunResult run = runProcess({"bash", "-c",
                                "cd " + dir +
                                    " && exec " ORVEX_SCRIPTS_DIR "/sandbox sh -c "
                                    "'command -v orvex && orvex check echo'"},
                               env, 20000);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(realpath(ORVEX_BUILD_ROOT) + "/tool/orvex\nService echo: found\n", run.out);
}

TEST_F(Sandbox, CtrlCStopsEverything) {
    std::unique_ptr<Child> sandbox = start();
    ASSERT_FALSE(socketPath.empty());
    ASSERT_GE(processesMentioning(socketPath).size(), 2u);
    ASSERT_TRUE(sandbox->signalGroup(SIGINT));
    EXPECT_EQ(std::optional<int>(130), sandbox->wait(15000));
    EXPECT_TRUE(waitUntil([&] { return processesMentioning(socketPath).empty(); }));
    EXPECT_FALSE(fileExists(socketPath));
}

}  // namespace
