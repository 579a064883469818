// The servicemanager's command line.
#pragma once

#include <cstddef>
#include <string>

#include "registry.h"

namespace platform::manager {

struct ManagerLimits {
    // Connections from clients at once: each costs an fd and two small buffers.
    size_t maxConnections = 4096;
    // Client connections of one uid, so one user cannot take every slot.
    size_t maxConnectionsPerUid = 1024;
    RegistryLimits names;
    // Output waiting for a peer that does not read, per connection; past it the
    // peer is dropped. Never below one full LIST reply (see ManagerServer).
    size_t maxQueuedBytes = 1u << 20;
};

struct ManagerOptions {
    std::string socketPath;  // empty: serviceManagerPath()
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
