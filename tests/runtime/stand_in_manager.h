// A stand-in service manager served with the ordinary hosting library: it keeps the
// registration connections it is given and hands clients over on them.
#pragma once

#include <cstdint>
#include <string>

namespace runtime_test {

// The identity the stand-in hands over with every client, so a test can tell that
// the service took it from the hand-over and not from its own socket.
constexpr int32_t kHandOverPid = 4242;
constexpr int32_t kHandOverUid = 7;
constexpr int32_t kHandOverGid = 8;
// The stand-in's listings overstate their count by this much: a client must stop
// at the names that are there.
constexpr int32_t kListCountOverstatement = 1000;

// Serves the stand-in at `path` until stopped; 0 after a clean stop.
int serveStandInManager(const std::string& path);

}  // namespace runtime_test
