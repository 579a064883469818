// The servicemanager's command line.
#pragma once

#include <cstddef>
#include <string>

#include "peer_budget.h"
#include "registry.h"

namespace platform::manager {

struct ManagerLimits {
    // Connections from clients at once: each costs an fd and two small buffers.
    size_t maxConnections = 4096;
    // Client connections of one uid, so one user cannot take every slot.
    size_t maxConnectionsPerUid = 1024;
    // Of maxConnections, kept for root and the policy's system users (at most a
    // sixteenth): no number of other uids can lock them out.
    size_t reservedConnections = 256;
    RegistryLimits names;
    // Output waiting for a peer that does not read, per connection; past it the
    // peer is dropped. Never below one full LIST reply (see ManagerServer).
    size_t maxQueuedBytes = 1u << 20;
    // Queued output of all the connections of one uid, and of every peer together.
    size_t maxQueuedBytesPerUid = 16u << 20;
    size_t maxQueuedBytesTotal = 64u << 20;
    // Hand-overs queued for one host that is not taking them (each holds an fd),
    // and fds queued for all hosts together. A lookup past either fails busy.
    size_t maxHandOversPerHost = 16;
    size_t maxQueuedFdsTotal = 4096;
    // A message begun and not finished within this drops its connection (it may
    // hold an fd); so does queued output that makes no progress for as long.
    size_t peerTimeoutMs = 10000;
    // Processes are watched through pidfds; by polling /proc once a second when
    // the kernel has no pidfd_open (before 5.3), or when asked.
    bool watchProcessesByPolling = false;
};

// The budget the manager keeps per uid, from its limits.
BudgetLimits budgetLimitsOf(const ManagerLimits& limits);

// `limits` cut down where needed so that what they allow fits under `fdLimit`
// open fds (a quarter each for client connections, names and fds held for peers;
// a uid keeps its part of a total that was cut), as the hosts fit theirs.
ManagerLimits fitToFdLimit(ManagerLimits limits, size_t fdLimit);

struct ManagerOptions {
    std::string socketPath;  // empty: serviceManagerPath()
    std::string policyPath;  // empty: the installed default, else the built-in one
    ManagerLimits limits;
    bool help = false;
    bool version = false;
};

// Parses argv. True with *options filled, or false with a one-line *error that
// names the option or argument at fault.
bool parseOptions(int argc, char** argv, ManagerOptions* options, std::string* error);

// $ORVEX_SERVICE_MANAGER when set and not empty, else the platform's default path
// (the same rule as the client library's serviceManagerPath()).
std::string defaultSocketPath();

// The --help text.
const char* usageText();

}  // namespace platform::manager
