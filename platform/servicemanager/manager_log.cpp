// The manager's log on stderr, with a token bucket per uid for lines peers cause.
#include "manager_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <unordered_map>

#include "wire_format.h"

namespace platform::manager {

namespace {

// Formats into a 512-byte buffer. A formatting error writes nothing, and the caller's va_list is
// used once.
void writeLine(const char* format, va_list args) {
    char line[512];
    // The limit of 511 keeps one byte spare past vsnprintf's terminator, so the newline always
    // fits after the text.
    const int n = vsnprintf(line, sizeof(line) - 1, format, args);
    if (n < 0)
        return;
    // A cut line keeps 510 characters. For example, n = 600 gives 510 characters plus '\n', 511
    // bytes in a single write.
    size_t length =
        static_cast<size_t>(n) < sizeof(line) - 1 ? static_cast<size_t>(n) : sizeof(line) - 2;
    line[length++] = '\n';
    const ssize_t ignored = write(STDERR_FILENO, line, length);
    (void)ignored;
}

void writeFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
void writeFormatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

struct Bucket {
    double tokens = kLogBurst;
    int64_t refilledAtMs = 0;
    unsigned long suppressed = 0;

    // Refills by the time elapsed at kLogLinesPerSecond, capped at kLogBurst: after 2500 ms, 10
    // lines a second add 25 tokens. On the first call refilledAtMs is 0, so the call only starts
    // the clock on the full starting bucket.
    bool take() {
        const int64_t now = monotonicMs();
        if (refilledAtMs != 0) {
            tokens += static_cast<double>(now - refilledAtMs) * kLogLinesPerSecond / 1000.0;
            if (tokens > kLogBurst)
                tokens = kLogBurst;
        }
        refilledAtMs = now;
        if (tokens < 1.0)
            return false;
        tokens -= 1.0;
        return true;
    }
};

// The uid standing for every uid past kLogUids.
constexpr uint32_t kSharedUid = static_cast<uint32_t>(-1);

// The manager is single-threaded, so a plain static does.
std::unordered_map<uint32_t, Bucket> gBuckets;

// A uid not yet in a table of kLogUids entries is rewritten in place to kSharedUid, so the caller
// reports it under the shared wording.
Bucket& bucketOf(uint32_t* uid) {
    if (gBuckets.count(*uid) == 0 && gBuckets.size() >= kLogUids)
        *uid = kSharedUid;
    return gBuckets[*uid];
}

void reportSuppressed(uint32_t uid, Bucket& bucket) {
    if (uid == kSharedUid)
        writeFormatted("servicemanager: %lu log lines about other uids suppressed",
                       bucket.suppressed);
    else
        writeFormatted("servicemanager: %lu log lines about uid %u suppressed", bucket.suppressed,
                       uid);
    bucket.suppressed = 0;
}

}  // namespace

void logLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void logPeerEvent(uint32_t uid, const char* format, ...) {
    Bucket& bucket = bucketOf(&uid);
    if (!bucket.take()) {
        ++bucket.suppressed;
        return;
    }
    // The count goes out just ahead of the line that was allowed, and its report takes no token of
    // its own.
    if (bucket.suppressed > 0)
        reportSuppressed(uid, bucket);
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void logSuppressed() {
    // Entries are erased during the walk, so the table shrinks below kLogUids again, and a uid
    // seen later starts afresh with a full bucket.
    for (auto it = gBuckets.begin(); it != gBuckets.end();) {
        // Here the report spends a token, so a uid still out of allowance keeps its count for a
        // later call.
        if (it->second.suppressed > 0 && it->second.take())
            reportSuppressed(it->first, it->second);
        // A quiet uid with a full allowance needs no entry.
        if (it->second.suppressed == 0 && it->second.tokens >= kLogBurst - 1)
            it = gBuckets.erase(it);
        else
            ++it;
    }
}

}  // namespace platform::manager
