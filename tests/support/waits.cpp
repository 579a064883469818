// Bounded waits, temporary directories and files.
#include "waits.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace orvex::test {

namespace {

// Removes a path depth first. lstat is used, so a symlink is unlinked as a file and never followed
// into. An empty path, which is what a TempDir whose mkdtemp failed holds, or a path that cannot
// be stat'ed, is left alone.
void removeTree(const std::string& path) {
    struct stat info {};
    if (path.empty() || lstat(path.c_str(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        unlink(path.c_str());
        return;
    }
    // The names are gathered and the directory stream is closed before recursing, so no stream
    // stays open while its entries are removed.
    std::vector<std::string> entries;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                entries.push_back(path + "/" + name);
        }
        closedir(dir);
    }
    for (const std::string& entry : entries)
        removeTree(entry);
    // rmdir succeeds only once the children are gone; failures at any level are ignored.
    rmdir(path.c_str());
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The condition is checked before the deadline, so a condition that is already true
        // returns true even with a timeout of 0.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, so the default prefix gives
    // "/tmp/orvex-test-XXXXXX".
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X's in place in pattern's buffer; on failure mPath stays empty.
    if (mkdtemp(pattern.data()) != nullptr)
        mPath = pattern;
}

TempDir::~TempDir() {
    removeTree(mPath);
}

bool fileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace orvex::test
