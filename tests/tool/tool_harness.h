// Shared pieces of the orvex end-to-end tests: the usage text, the test hosts and
// helpers to run the real tool against a manager of the test's choosing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace orvex::test {

// What orvex prints for -h, for no words and after a usage error.
inline const std::string kUsage =
    "Usage: orvex [-h|-?]\n"
    "       orvex list\n"
    "       orvex check SERVICE\n"
    "       orvex call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

// The recorder's interface token as the parcel printer shows it.
inline const std::string kRecorderToken = "token \"orvex.test.IRecorder\"";

// A private manager with one recorder host registered as "rec" (and more on demand).
class RecorderTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // Starts another recorder under `name` with its own log; returns the log path.
    std::string startRecorder(const std::string& name);
    RunResult orvex(const std::vector<std::string>& args) { return mPlatform.runOrvex(args); }
    // The recorder's log: one "code=N Parcel(...)" line per call it received.
    std::string log() const { return readFile(mLog); }
    // The line the recorder writes for a call with `code` and these items after the token.
    static std::string logLine(int code, const std::string& items);
    // The tool's "Result: " line when the recorder echoes these items after the token.
    static std::string resultLine(const std::string& items);

    TestPlatform mPlatform;
    std::string mLog;
};

// A stand-in manager listing scripted KIND:NAME entries (see stand_in_manager.h),
// served by test_peer on a socket in a temp dir.
class ScriptedManager {
  public:
    explicit ScriptedManager(const std::vector<std::string>& entries);
    bool ready() const { return mReady; }
    RunResult orvex(const std::vector<std::string>& args) const {
        return runOrvexAt(mSocketPath, args);
    }

  private:
    TempDir mDir{"orvex-scripted"};
    std::string mSocketPath = mDir.path("manager");
    std::unique_ptr<Child> mChild;
    bool mReady = false;
};

}  // namespace orvex::test
