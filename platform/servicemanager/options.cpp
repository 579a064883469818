// The servicemanager's command line.
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/ipc.h"

namespace platform::manager {

namespace {

// Long-only options start at 256, above every char value, so they cannot clash with 'h', 'V' or
// the ':' that getopt_long returns for short options and errors.
enum : int {
    kOptSocket = 256,
    kOptPolicy,
    kOptMaxConnections,
    kOptMaxConnectionsPerUid,
    kOptMaxNames,
    kOptMaxNamesPerUid,
    kOptMaxQueuedBytes,
    kOptMaxQueuedBytesPerUid,
    kOptMaxHandOversPerHost,
    kOptPeerTimeoutMs,
    kOptPollProcesses,
};

// A positive count that fits comfortably in memory bookkeeping.
bool parseCount(const char* text, size_t* out) {
    // Requires a leading digit, because strtoull alone would accept leading spaces, a '+' or a '-'
    // (which it wraps to a huge value).
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    // Refuses overflow (errno ERANGE), trailing text as in "10k", zero, and anything above 2^40,
    // so "0", "12x" and "99999999999999999999" all fail while "4096" passes.
    if (errno != 0 || *end != '\0' || value == 0 || value > (1ull << 40))
        return false;
    *out = static_cast<size_t>(value);
    return true;
}

// "--name" of the long option with value `value`.
std::string longName(const option* options, int value) {
    // Walks the table up to its all-null terminator; a value not in the table gives "?".
    for (; options->name != nullptr; ++options) {
        if (options->val == value)
            return std::string("--") + options->name;
    }
    return "?";
}

}  // namespace

bool parseOptions(int argc, char** argv, ManagerOptions* options, std::string* error) {
    // getopt_long needs the table to end with the all-null entry; 'h' and 'V' also answer the
    // short -h and -V from the optstring.
    static const option kLong[] = {
        {"socket", required_argument, nullptr, kOptSocket},
        {"policy", required_argument, nullptr, kOptPolicy},
        {"max-connections", required_argument, nullptr, kOptMaxConnections},
        {"max-connections-per-uid", required_argument, nullptr, kOptMaxConnectionsPerUid},
        {"max-names", required_argument, nullptr, kOptMaxNames},
        {"max-names-per-uid", required_argument, nullptr, kOptMaxNamesPerUid},
        {"max-queued-bytes", required_argument, nullptr, kOptMaxQueuedBytes},
        {"max-queued-bytes-per-uid", required_argument, nullptr, kOptMaxQueuedBytesPerUid},
        {"max-handovers-per-host", required_argument, nullptr, kOptMaxHandOversPerHost},
        {"peer-timeout-ms", required_argument, nullptr, kOptPeerTimeoutMs},
        {"poll-processes", no_argument, nullptr, kOptPollProcesses},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // Options go into a fresh copy holding the defaults, and *options is assigned only on success,
    // so a failed parse leaves the caller's value untouched.
    ManagerOptions parsed;
    // Resetting optind restarts getopt's global scan, so parseOptions can run more than once in
    // one process. opterr = 0 keeps getopt from printing, so every error reaches the caller
    // through *error.
    optind = 1;
    opterr = 0;
    int c;
    // The leading ':' in the optstring makes a missing value return ':' rather than '?', so that
    // case gets its own message below.
    while ((c = getopt_long(argc, argv, ":hV", kLong, nullptr)) != -1) {
        // Numeric options only point `count` at their field and break to the shared parse after
        // the switch; every other option continues the loop itself.
        size_t* count = nullptr;
        switch (c) {
            case kOptSocket:
                // optarg is set for a required_argument option, but it may be empty, as in
                // --socket=, which is refused.
                if (*optarg == '\0') {
                    *error = "--socket needs a path";
                    return false;
                }
                parsed.socketPath = optarg;
                continue;
            case kOptPolicy:
                if (*optarg == '\0') {
                    *error = "--policy needs a file";
                    return false;
                }
                parsed.policyPath = optarg;
                continue;
            case kOptMaxConnections:
                count = &parsed.limits.maxConnections;
                break;
            case kOptMaxConnectionsPerUid:
                count = &parsed.limits.maxConnectionsPerUid;
                break;
            case kOptMaxNames:
                count = &parsed.limits.names.maxNames;
                break;
            case kOptMaxNamesPerUid:
                count = &parsed.limits.names.maxNamesPerUid;
                break;
            case kOptMaxQueuedBytes:
                count = &parsed.limits.maxQueuedBytes;
                break;
            case kOptMaxQueuedBytesPerUid:
                count = &parsed.limits.maxQueuedBytesPerUid;
                break;
            case kOptMaxHandOversPerHost:
                count = &parsed.limits.maxHandOversPerHost;
                break;
            case kOptPeerTimeoutMs:
                count = &parsed.limits.peerTimeoutMs;
                break;
            case kOptPollProcesses:
                parsed.limits.watchProcessesByPolling = true;
                continue;
            case 'h':
                parsed.help = true;
                continue;
            case 'V':
                parsed.version = true;
                continue;
            // argv[optind - 1] is the word getopt_long just consumed, the option left without a
            // value.
            case ':':
                *error = std::string("option ") + argv[optind - 1] + " needs a value";
                return false;
            // Here c is '?'. A zero optopt marks an unknown long option, which is named by its
            // argv word instead.
            default:
                // optopt names an unknown short option, also inside a group like -hx.
                *error = "unknown option " + (optopt != 0 ? std::string("-") + char(optopt)
                                                          : std::string(argv[optind - 1]));
                return false;
        }
        // All numeric options share this check. For example, --max-names 0 fails with "option
        // --max-names needs a positive number, not '0'", with longName turning kOptMaxNames back
        // into its text.
        if (!parseCount(optarg, count)) {
            *error = std::string("option ") + longName(kLong, c) +
                     " needs a positive number, not '" + optarg + "'";
            return false;
        }
    }
    // getopt_long stops at the first operand or at "--". Anything left from optind on is an error,
    // because the manager takes no operands.
    if (optind < argc) {
        *error = std::string("unexpected argument ") + argv[optind];
        return false;
    }
    *options = std::move(parsed);
    return true;
}

namespace {

// The manager keeps 16 fds for itself (stdio, the listener, epoll, the signalfd, a
// spare pair or two, the sanitizers' and the loader's). Client connections take a
// quarter of the rest, names (each holds its registration connection; a process
// watch is shared by all the names of its process) a quarter, fds held for peers a
// quarter.
constexpr size_t kNamesPart = 4;
// Only the connection and held-fd shares go to platform::fitToFdLimit. The name share is applied
// separately below, with kNamesPart.
constexpr FdShares kManagerFdShares{
    .ownFds = 16, .connectionsPart = 4, .heldFdsPart = 4, .minConnections = 1, .minHeldFds = 1};

}  // namespace

BudgetLimits budgetLimitsOf(const ManagerLimits& limits) {
    // Copied field by field, so the per-connection maxQueuedBytes and the name limits are not part
    // of the budget.
    BudgetLimits budget;
    budget.maxConnections = limits.maxConnections;
    budget.maxConnectionsPerUid = limits.maxConnectionsPerUid;
    budget.reservedConnections = limits.reservedConnections;
    budget.maxQueuedBytesPerUid = limits.maxQueuedBytesPerUid;
    budget.maxQueuedBytesTotal = limits.maxQueuedBytesTotal;
    // Fds held for one uid: the connections it was handed and has not read, and
    // those handed to its hosts and not yet taken (a full host is answered busy,
    // never dropped). Sent fds the peer has not read stay in the kernel and count
    // against the machine's file table, so the share is small whatever the total.
    constexpr size_t kMaxHeldFdsPerUid = 256;
    // With the defaults (16 hand-overs, 4096 fds in total), min(256, 4096 / 4) = 256 and max(16,
    // 256) = 256. With 40 fds in total, min(256, 10) = 10, which is then raised to 16, so one uid
    // can still fill a host's whole hand-over queue.
    budget.maxQueuedFdsPerUid = std::max(limits.maxHandOversPerHost,
                                         std::min(kMaxHeldFdsPerUid, limits.maxQueuedFdsTotal / 4));
    budget.maxQueuedFdsTotal = limits.maxQueuedFdsTotal;
    return budget;
}

ManagerLimits fitToFdLimit(ManagerLimits limits, size_t fdLimit) {
    // The shared fitter cuts the budget's connection and fd limits. Only those three fields are
    // copied back, and the rest of `limits` is kept as given.
    const BudgetLimits fitted =
        platform::fitToFdLimit(budgetLimitsOf(limits), fdLimit, kManagerFdShares);
    limits.maxConnections = fitted.maxConnections;
    limits.maxConnectionsPerUid = fitted.maxConnectionsPerUid;
    limits.maxQueuedFdsTotal = fitted.maxQueuedFdsTotal;
    // Names take their own share of the fds. The result is never above the configured value and
    // never below 1, and the per-uid limit is then capped so it is never more than the new total.
    limits.names.maxNames = std::min(
        limits.names.maxNames, std::max<size_t>(1, kManagerFdShares.share(fdLimit, kNamesPart)));
    limits.names.maxNamesPerUid = std::min(limits.names.maxNamesPerUid, limits.names.maxNames);
    return limits;
}

std::string defaultSocketPath() {
    // Delegates to the client library's rule, so the manager and its clients resolve the same
    // path.
    return serviceManagerPath();
}

const char* usageText() {
    // The defaults quoted in brackets repeat the ManagerLimits initializers and must be changed
    // together with them.
    return "usage: servicemanager [options]\n"
           "Keeps the table of named services and hands out connections to them.\n"
           "\n"
           "  --socket PATH                 listen on PATH (default $ORVEX_SERVICE_MANAGER,\n"
           "                                else /run/orvex/servicemanager)\n"
           "  --policy FILE                 who may register which names (default\n"
           "                                /etc/orvex/servicemanager.policy, else the\n"
           "                                same policy built in)\n"
           "  --max-connections N           client connections at once (4096)\n"
           "  --max-connections-per-uid N   client connections of one uid (1024)\n"
           "  --max-names N                 registered names at once (4096)\n"
           "  --max-names-per-uid N         names one uid may hold (1024)\n"
           "  --max-queued-bytes N          unsent output per connection before the\n"
           "                                peer is dropped (1048576)\n"
           "  --max-queued-bytes-per-uid N  unsent output of all the connections of one\n"
           "                                uid (16777216)\n"
           "  --max-handovers-per-host N    connections handed to a host and not yet\n"
           "                                taken; lookups past it fail busy (16)\n"
           "  --peer-timeout-ms N           how long a peer may leave a message unfinished\n"
           "                                or its output unread before it is dropped\n"
           "                                (10000)\n"
           "  --poll-processes              watch registrants and watchers by polling\n"
           "                                /proc (as on kernels without pidfd_open)\n"
           "  -h, --help                    show this text\n"
           "  -V, --version                 show the version\n"
           "\n"
           "Started with LISTEN_PID/LISTEN_FDS it serves the listening socket on fd 3;\n"
           "with NOTIFY_SOCKET it sends READY=1 there once it is listening.\n";
}

}  // namespace platform::manager
