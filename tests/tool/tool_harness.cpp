// The shared pieces of the orvex end-to-end tests.
#include "tool_harness.h"

#include <fstream>
#include <iterator>

namespace orvex::test {

RunResult runOrvexAt(const std::string& managerPath, const std::vector<std::string>& args) {
    std::vector<std::string> argv{orvexBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, {std::string(platform::kServiceManagerEnv) + "=" + managerPath});
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RecorderTest::SetUp() {
    ASSERT_TRUE(fileExists(orvexBinary())) << orvexBinary();
    ASSERT_TRUE(mPlatform.ready()) << mPlatform.managerLog();
    mLog = startRecorder("rec");
}

std::string RecorderTest::startRecorder(const std::string& name) {
    std::string logPath = mPlatform.directory() + "/" + name + ".calls";
    mPlatform.startHost({TOOL_RECORDER_HOST, logPath, name});
    EXPECT_TRUE(mPlatform.waitForService(name)) << name << " did not register";
    return logPath;
}

std::string RecorderTest::logLine(int code, const std::string& items) {
    return "code=" + std::to_string(code) + " Parcel(" + kRecorderToken +
           (items.empty() ? "" : ", " + items) + ")\n";
}

std::string RecorderTest::resultLine(const std::string& items) {
    return "Result: Parcel(" + kRecorderToken + (items.empty() ? "" : ", " + items) + ")\n";
}

ScriptedManager::ScriptedManager(const std::vector<std::string>& entries)
    : mDir(makeTempDir("orvex-scripted")), mSocketPath(mDir + "/manager") {
    std::vector<std::string> argv{TOOL_SCRIPTED_MANAGER, mSocketPath};
    argv.insert(argv.end(), entries.begin(), entries.end());
    mChild = std::make_unique<Child>(argv);
    mReady = mChild->started() && waitUntil([&] { return socketAccepts(mSocketPath); });
}

ScriptedManager::~ScriptedManager() {
    mChild.reset();
    removeTree(mDir);
}

}  // namespace orvex::test
