// The manager's log on stderr, with a token bucket for lines peers cause.
#include "manager_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "wire_format.h"

namespace platform::manager {

namespace {

void writeLine(const char* format, va_list args) {
    char line[512];
    const int n = vsnprintf(line, sizeof(line) - 1, format, args);
    if (n < 0)
        return;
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

// The bucket: the manager is single-threaded, so plain statics do.
double gTokens = kLogBurst;
int64_t gRefilledAtMs = 0;
unsigned long gSuppressed = 0;

bool takeToken() {
    const int64_t now = wire::monotonicMs();
    if (gRefilledAtMs != 0) {
        gTokens += static_cast<double>(now - gRefilledAtMs) * kLogLinesPerSecond / 1000.0;
        if (gTokens > kLogBurst)
            gTokens = kLogBurst;
    }
    gRefilledAtMs = now;
    if (gTokens < 1.0)
        return false;
    gTokens -= 1.0;
    return true;
}

}  // namespace

void logLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void logPeerEvent(const char* format, ...) {
    if (!takeToken()) {
        ++gSuppressed;
        return;
    }
    if (gSuppressed > 0) {
        writeFormatted("servicemanager: %lu log lines suppressed", gSuppressed);
        gSuppressed = 0;
    }
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

}  // namespace platform::manager
