// The shared pieces of the orvex end-to-end tests.
#include "tool_harness.h"

namespace orvex::test {

void RecorderTest::SetUp() {
    // Both are ASSERTs, so a missing binary or a manager that failed to start ends SetUp before
    // any recorder is launched.
    ASSERT_TRUE(fileExists(orvexBinary())) << orvexBinary();
    ASSERT_TRUE(mPlatform.ready()) << mPlatform.managerLog();
    // mLog keeps the path of the "rec" log, which log() reads.
    mLog = startRecorder("rec");
}

std::string RecorderTest::startRecorder(const std::string& name) {
    // Each recorder logs to "<name>.calls" in the platform directory, so every name gets its own
    // file.
    std::string logPath = mPlatform.directory() + "/" + name + ".calls";
    mPlatform.startHost({TOOL_RECORDER_HOST, logPath, name});
    // EXPECT_TRUE is used because gtest's ASSERT macros can only be used in functions returning
    // void.
    EXPECT_TRUE(mPlatform.waitForService(name)) << name << " did not register";
    return logPath;
}

std::string RecorderTest::logLine(int code, const std::string& items) {
    // For example, logLine(7, "i32 1") gives "code=7 Parcel(" + kRecorderToken + ", i32 1)\n".
    // With empty items, no comma follows the token.
    return "code=" + std::to_string(code) + " Parcel(" + kRecorderToken +
           (items.empty() ? "" : ", " + items) + ")\n";
}

std::string RecorderTest::resultLine(const std::string& items) {
    return "Result: Parcel(" + kRecorderToken + (items.empty() ? "" : ", " + items) + ")\n";
}

ScriptedManager::ScriptedManager(const std::vector<std::string>& entries) {
    std::vector<std::string> argv{testPeerBinary(), mSocketPath, "serve"};
    argv.insert(argv.end(), entries.begin(), entries.end());
    mChild = std::make_unique<Child>(argv);
    // Members are initialised before the body runs, so mSocketPath is already set. The manager is
    // ready only if the child started and the socket accepts a connection before waitUntil's 5000
    // limit.
    mReady = mChild->started() && waitUntil([&] { return socketAccepts(mSocketPath); }, 5000);
}

}  // namespace orvex::test
