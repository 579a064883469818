// The manager's log on stderr: one write per line, and a rate limit on what peers cause.
#pragma once

namespace platform::manager {

// Writes one line (a newline is added) with one write(2), so lines from several
// processes on one stderr do not mix. For what the operator did: start-up, options.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for lines a peer can cause (refusals, drops): at most a burst of
// kLogBurst lines, then kLogLinesPerSecond a second; lines past that are counted
// and the count is logged with the next line that goes out. A flood of peers can
// cost the log a few lines a second, never megabytes.
void logPeerEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

constexpr int kLogBurst = 50;
constexpr int kLogLinesPerSecond = 10;

}  // namespace platform::manager
