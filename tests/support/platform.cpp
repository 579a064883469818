// TestPlatform: a private servicemanager and its hosts for one test.
//
// The manager runs on <tempdir>/servicemanager with its stderr in
// <tempdir>/manager.log, and with <tempdir>/policy opening every name to every uid
// unless the test passes a --policy of its own. Readiness is "the socket accepts connections",
// checked by polling connect(), so the platform can start before anything else in the runtime is
// known to work; names are read through the client library.
#include "platform.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "echo_service.h"
#include "raw_peer.h"
#include "remote_object.h"

namespace orvex::test {

using namespace platform;

// True only when connectUnix yields a valid fd; nothing is sent on the connection.
bool socketAccepts(const std::string& path) {
    return static_cast<bool>(connectUnix(path));
}

// Each attempt dials a fresh connection, adopts it as a remote object and sends
// INTERFACE_QUERY_CODE. A socket that accepts but does not answer the query keeps the loop
// retrying. `object` stays null unless an attempt succeeds, so a timeout returns null.
sp<IObject> connectObject(const std::string& path, int timeoutMs) {
    sp<IObject> object;
    waitUntil(
        [&] {
            UniqueFd connection = connectUnix(path);
            if (!connection)
                return false;
            sp<IObject> candidate = adoptRemoteObject(std::move(connection));
            Parcel query;
            Parcel answer;
            if (!candidate || candidate->invoke(INTERFACE_QUERY_CODE, query, &answer) != STATUS_OK)
                return false;
            object = candidate;
            return true;
        },
        timeoutMs);
    return object;
}

std::vector<std::string> toStrings(const Vector<String16>& names) {
    std::vector<std::string> result;
    // Going through c_str() cuts a name at its first NUL byte.
    for (const String16& name : names)
        result.push_back(utf8Of(name).c_str());
    return result;
}

RunResult runOrvexAt(const std::string& managerPath, const std::vector<std::string>& args,
                     int timeoutMs) {
    std::vector<std::string> argv = {orvexBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    // This entry replaces any variable of the same name inherited from the test's environment.
    return runProcess(argv, {std::string(kServiceManagerEnv) + "=" + managerPath}, timeoutMs);
}

TestPlatform::TestPlatform(std::vector<std::string> extraManagerArgs)
    : mManagerArgs(std::move(extraManagerArgs)) {
    // Without a temp directory the platform stays not ready: no socket path is set and no manager
    // is started.
    if (directory().empty())
        return;
    // Searchable by everybody: tests run hosts under other uids.
    chmod(directory().c_str(), 0755);
    mSocketPath = mDir.path("servicemanager");
    mManagerLogPath = mDir.path("manager.log");
    // A policy installed on the machine never applies to a test: unless the test
    // brings its own, every uid may register every name.
    const bool ownPolicy =
        std::any_of(mManagerArgs.begin(), mManagerArgs.end(),
                    [](const std::string& arg) { return arg.starts_with("--policy"); });
    if (!ownPolicy) {
        // The file is written before startManager runs. The pair goes in front, so the test's own
        // arguments follow it.
        std::ofstream(mDir.path("policy")) << "register * anyone\n";
        mManagerArgs.insert(mManagerArgs.begin(), {"--policy", mDir.path("policy")});
    }
    mReady = startManager();
}

TestPlatform::~TestPlatform() {
    // Hosts go first, so they are killed and reaped while the manager is still up.
    mHosts.clear();
    mManager.reset();
}

bool TestPlatform::startManager() {
    std::vector<std::string> argv = {servicemanagerBinary(), "--socket", mSocketPath};
    argv.insert(argv.end(), mManagerArgs.begin(), mManagerArgs.end());
    ChildOptions options;
    options.stderrPath = mManagerLogPath;
    mManager = std::make_unique<Child>(argv, std::vector<std::string>{}, options);
    if (!mManager->started())
        return false;
    // The wait ends early if the manager dies. The trailing running() check turns that case into
    // false instead of treating the wait's success as readiness.
    return waitUntil([&] { return socketAccepts(mSocketPath) || !mManager->running(); }, 5000) &&
           mManager->running();
}

std::vector<std::string> TestPlatform::env() const {
    return {std::string(kServiceManagerEnv) + "=" + mSocketPath};
}

Child& TestPlatform::startHost(const std::vector<std::string>& argv, ChildOptions options) {
    if (options.stderrPath.empty())
        options.stderrPath = mDir.path("host-" + std::to_string(mHosts.size()) + ".log");
    // A Child that failed to start is still stored and owned until destruction.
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
    // Each name gets its own full timeout, so three names can take up to 3 × timeoutMs. On the
    // first missing name this returns null, but the host keeps running under the platform.
    for (const std::string& name : names) {
        if (!waitForService(name, timeoutMs))
            return nullptr;
    }
    return &host;
}

sp<ServiceManager> TestPlatform::manager(int timeoutMs) const {
    return connectServiceManager(mSocketPath.c_str(), timeoutMs);
}

std::vector<std::string> TestPlatform::listNames() const {
    sp<ServiceManager> sm = manager();
    return sm == nullptr ? std::vector<std::string>{} : toStrings(sm->listServiceNames());
}

bool TestPlatform::waitForService(const std::string& name, int timeoutMs) const {
    return waitUntil(
        [&] {
            // Every poll opens a new manager connection through listNames().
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
            // listNames() is empty when the manager does not answer. This check keeps an
            // unreachable manager from counting as "gone".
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

bool TestPlatform::echoServed(int32_t value) const {
    sp<ServiceManager> sm = manager();
    // The lookup is repeated on every call, so a restarted manager or host is found anew.
    sp<IObject> echo = sm ? sm->findService(String16("echo")) : nullptr;
    if (!echo)
        return false;
    Parcel data;
    (void)data.writeInterfaceToken(String16(demo::kEchoInterface));
    (void)data.writeInt32(value);
    Parcel reply;
    int32_t back = 0;
    // True only when the call succeeds, an int32 can be read back, and it equals `value`. The
    // ignored write results surface here as a failed call or mismatch.
    return echo->invoke(demo::kEchoCode, data, &reply) == STATUS_OK &&
           reply.readInt32(&back) == STATUS_OK && back == value;
}

void TestPlatform::killManager(int sig) {
    if (!mManager)
        return;
    mManager->signal(sig);
    // The Child is kept after the wait, so managerPid() still reports the old pid until
    // restartManager().
    mManager->wait(5000);
}

bool TestPlatform::restartManager() {
    // Destroying the old Child kills and reaps it if it still runs, before a new manager binds the
    // same path.
    mManager.reset();
    mReady = startManager();
    return mReady;
}

RunResult TestPlatform::runOrvex(const std::vector<std::string>& args, int timeoutMs) const {
    return runOrvexAt(mSocketPath, args, timeoutMs);
}

}  // namespace orvex::test
