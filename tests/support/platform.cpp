// TestPlatform: a private servicemanager and its hosts for one test; small helpers.
//
// The manager runs on <tempdir>/servicemanager with its stderr in
// <tempdir>/manager.log. Readiness is "the socket accepts connections", checked by
// polling connect(), so the platform can start before anything else in the runtime
// is known to work; names are read through the client library.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace orvex::test {

const char* servicemanagerBinary() {
    return ORVEX_SERVICEMANAGER_BINARY;
}
const char* demoServicesBinary() {
    return ORVEX_DEMO_SERVICES_BINARY;
}
const char* orvexBinary() {
    return ORVEX_TOOL_BINARY;
}

bool fileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool socketAccepts(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

std::string makeTempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        return {};
    return buffer.data();
}

void removeTree(const std::string& path) {
    if (path.empty())
        return;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            std::vector<std::string> entries;
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..")
                    entries.push_back(path + "/" + name);
            }
            closedir(dir);
            for (const std::string& entry : entries)
                removeTree(entry);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

int openFdCount(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    // Reading our own table, the directory stream's fd is in it too.
    return pid == getpid() ? count - 1 : count;
}

bool runningAsRoot() {
    return geteuid() == 0;
}

std::vector<std::string> toStrings(const platform::Vector<platform::String16>& names) {
    std::vector<std::string> result;
    for (const platform::String16& name : names)
        result.push_back(platform::utf8Of(name).c_str());
    return result;
}

TestPlatform::TestPlatform(std::vector<std::string> extraManagerArgs)
    : mManagerArgs(std::move(extraManagerArgs)) {
    mDir = makeTempDir("orvex-platform");
    if (mDir.empty())
        return;
    // Searchable by everybody: tests run hosts under other uids.
    chmod(mDir.c_str(), 0755);
    mSocketPath = mDir + "/servicemanager";
    mManagerLogPath = mDir + "/manager.log";
    mReady = startManager();
}

TestPlatform::~TestPlatform() {
    mHosts.clear();
    mManager.reset();
    removeTree(mDir);
}

bool TestPlatform::startManager() {
    std::vector<std::string> argv = {servicemanagerBinary(), "--socket", mSocketPath};
    argv.insert(argv.end(), mManagerArgs.begin(), mManagerArgs.end());
    ChildOptions options;
    options.stderrPath = mManagerLogPath;
    mManager = std::make_unique<Child>(argv, std::vector<std::string>{}, options);
    if (!mManager->started())
        return false;
    return waitUntil([&] { return socketAccepts(mSocketPath) || !mManager->running(); }) &&
           mManager->running();
}

std::string TestPlatform::managerLog() const {
    std::ifstream in(mManagerLogPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t TestPlatform::managerPid() const {
    return mManager ? mManager->pid() : -1;
}

std::vector<std::string> TestPlatform::env() const {
    return {std::string(platform::kServiceManagerEnv) + "=" + mSocketPath};
}

Child& TestPlatform::startHost(const std::vector<std::string>& argv, ChildOptions options) {
    if (options.stderrPath.empty()) {
        options.stderrPath = mDir + "/host-" + std::to_string(mHosts.size()) + ".log";
    }
    mHosts.push_back(std::make_unique<Child>(argv, env(), options));
    return *mHosts.back();
}

Child* TestPlatform::startDemoServices(const std::vector<std::string>& args,
                                       const std::vector<std::string>& names, int timeoutMs) {
    std::vector<std::string> argv = {demoServicesBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    Child& host = startHost(argv);
    if (!host.started())
        return nullptr;
    for (const std::string& name : names) {
        if (!waitForService(name, timeoutMs))
            return nullptr;
    }
    return &host;
}

platform::sp<platform::ServiceManager> TestPlatform::manager(int timeoutMs) const {
    return platform::connectServiceManager(mSocketPath.c_str(), timeoutMs);
}

std::vector<std::string> TestPlatform::listNames() const {
    platform::sp<platform::ServiceManager> sm = manager();
    if (sm == nullptr)
        return {};
    return toStrings(sm->listServiceNames());
}

bool TestPlatform::waitForService(const std::string& name, int timeoutMs) const {
    return waitUntil(
        [&] {
            for (const std::string& n : listNames()) {
                if (n == name)
                    return true;
            }
            return false;
        },
        timeoutMs);
}

bool TestPlatform::waitForServiceGone(const std::string& name, int timeoutMs) const {
    return waitUntil(
        [&] {
            if (!manager())
                return false;
            for (const std::string& n : listNames()) {
                if (n == name)
                    return false;
            }
            return true;
        },
        timeoutMs);
}

void TestPlatform::killManager(int sig) {
    if (!mManager)
        return;
    mManager->signal(sig);
    mManager->wait(5000);
}

bool TestPlatform::restartManager() {
    mManager.reset();
    mReady = startManager();
    return mReady;
}

RunResult TestPlatform::runOrvex(const std::vector<std::string>& args, int timeoutMs) const {
    std::vector<std::string> argv = {orvexBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, env(), timeoutMs);
}

}  // namespace orvex::test
