// Bounded waits, temporary directories and files, for tests.
#pragma once

#include <functional>
#include <string>

namespace orvex::test {

// Polls `condition` every few milliseconds until it is true (returns true) or
// timeoutMs has passed (returns false).
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// destroyed. path() is empty when it could not be made.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "orvex-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return mPath; }
    // A path inside it.
    std::string path(const std::string& name) const { return mPath + "/" + name; }

  private:
    std::string mPath;
};

bool fileExists(const std::string& path);
// Whole contents of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace orvex::test
