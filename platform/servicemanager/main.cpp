// servicemanager: the daemon that maps service names to the hosts serving them.
//
// main() only wires things up: options, the name policy, the fd limit, the
// listening socket (its own, or one handed over by socket activation), readiness,
// the loop, and removing the socket file again on a clean exit.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "activation.h"
#include "listen_socket.h"
#include "manager_server.h"
#include "name_policy.h"
#include "options.h"

using namespace platform;
using namespace platform::manager;

namespace {

// The project's version, from the top CMakeLists.txt.
constexpr const char* kVersion = ORVEX_VERSION;

// The exit statuses of servicemanager(8).
// A wrong option, a policy that cannot be read or parsed, or the socket or loop
// cannot be set up.
constexpr int kExitFailure = 1;

int fail(const std::string& what) {
    std::fprintf(stderr, "servicemanager: %s\n", what.c_str());
    return kExitFailure;
}

// Every connection and registration costs an fd: take all the kernel allows us,
// and returns the fd limit that holds then.
size_t raiseFdLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            (void)getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace

int main(int argc, char** argv) {
    ManagerOptions options;
    std::string error;
    if (!parseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "servicemanager: %s\n%s", error.c_str(), usageText());
        return kExitFailure;
    }
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("servicemanager %s\n", kVersion);
        return 0;
    }
    // Before anything is listening: a manager without the policy it was meant to
    // have must not serve at all.
    NamePolicy policy;
    std::string policySource = options.policyPath;
    const bool loaded = options.policyPath.empty()
                            ? NamePolicy::loadDefault(&policy, &policySource, &error)
                            : NamePolicy::load(options.policyPath, &policy, &error);
    if (!loaded)
        return fail("name policy: " + error);
    // The user the manager runs as owns this instance (root, or a private
    // manager's user): it may register any name, as root may.
    policy.setOwnerUid(geteuid());
    signal(SIGPIPE, SIG_IGN);
    // The limits are cut to what the fd limit can hold, so the manager meets its
    // own limits before the kernel's.
    options.limits = fitToFdLimit(options.limits, raiseFdLimit());

    UniqueFd listener;
    std::string path;
    switch (takeActivatedListener(&listener, &error)) {
        case Activation::Activated:
            break;
        case Activation::Invalid:
            return fail("socket activation (LISTEN_PID/LISTEN_FDS): " + error);
        case Activation::NotActivated:
            path = options.socketPath.empty() ? defaultSocketPath() : options.socketPath;
            if (!openListeningSocket(path, &listener, &error))
                return fail(error);  // names the path and what failed on it
            break;
    }

    int status = 0;
    {
        ManagerServer server(options.limits, std::move(policy));
        if (server.init(std::move(listener), &error)) {
            if (!notifyReady(&error))
                std::fprintf(stderr, "servicemanager: readiness (NOTIFY_SOCKET): %s\n",
                             error.c_str());
            std::fprintf(stderr, "servicemanager: listening on %s, name policy from %s\n",
                         path.empty() ? "an activated socket" : path.c_str(), policySource.c_str());
            server.run();
        } else {
            status = fail("cannot set up the event loop: " + error);
        }
    }
    // An activated socket belongs to whoever made it; only our own file goes.
    if (!path.empty())
        unlink(path.c_str());
    return status;
}
