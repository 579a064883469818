// The manager's log on stderr: one write per line, and a rate limit on what peers cause.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::manager {

// Writes one line (a newline is added) with one write(2), so lines from several
// processes on one stderr do not mix. For what the operator did: start-up, options.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for lines a peer of `uid` causes (refusals, drops, its names coming and
// going): each uid has its own allowance, a burst of kLogBurst lines, then
// kLogLinesPerSecond a second, so one uid's flood never silences what is logged
// about another. Lines past it are counted, and the count is logged with the next
// line about that uid or by logSuppressed(). A flood of peers costs the log a few
// lines a second per uid, never megabytes.
void logPeerEvent(uint32_t uid, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Logs the count of lines suppressed for each uid whose allowance has room again
// (called now and then, so a count is written even when no later line comes).
void logSuppressed();

constexpr int kLogBurst = 50;
constexpr int kLogLinesPerSecond = 10;
// Uids with an allowance of their own; past this many, the rest share one, so the
// table stays small whatever number of uids a machine has.
constexpr size_t kLogUids = 64;

}  // namespace platform::manager
