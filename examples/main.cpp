// demo-services: a service host with the sample services echo, settings and activity,
// each generated from its interface definition (echo.ovi, settings.ovi, activity.ovi).
//
// Registers the chosen services with the service manager at serviceManagerPath()
// and serves them until SIGINT or SIGTERM. The host library registers them again
// by itself when the manager restarts. A name the manager refuses (another
// instance holds it, or the policy gives it to others) does not take the others
// down: the host serves the names it got and says which it did not. Exit status:
// 0 after a clean stop or --help, 1 when no service could be registered, 2 for a
// wrong argument.
#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "activity_service.h"
#include "echo_service.h"
#include "platform/host.h"
#include "settings_service.h"

using namespace platform;

namespace {

const char kUsage[] =
    "usage: demo-services [--only NAME[,NAME...]] [--peer-timeout-ms N]\n"
    "Serves the sample services echo, settings and activity (all by default).\n";

struct Service {
    const char* name;
    sp<LocalObject> (*make)();
};

const Service kServices[] = {
    {"echo", demo::makeEchoService},
    {"settings", demo::makeSettingsService},
    {"activity", demo::makeActivityService},
};

bool isKnown(const std::string& name) {
    for (const Service& service : kServices) {
        if (name == service.name)
            return true;
    }
    return false;
}

// Splits "a,b" into names; false on an empty or unknown name.
bool parseOnly(const char* list, std::vector<std::string>* names) {
    std::string text(list);
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string name = text.substr(start, comma == std::string::npos ? comma : comma - start);
        if (!isKnown(name)) {
            std::fprintf(stderr,
                         "demo-services: --only: unknown service '%s' (known: echo, settings, "
                         "activity)\n",
                         name.c_str());
            return false;
        }
        names->push_back(name);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// A whole number of milliseconds, at least 1.
bool parseMs(const char* text, int64_t* ms) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1) {
        std::fprintf(stderr, "demo-services: --peer-timeout-ms: not a positive number: '%s'\n",
                     text);
        return false;
    }
    *ms = value;
    return true;
}

// The value of option argv[*i] (advancing *i), or null with the error said.
const char* optionValue(int argc, char** argv, int* i) {
    if (*i + 1 == argc) {
        std::fprintf(stderr, "demo-services: option %s needs a value\n%s", argv[*i], kUsage);
        return nullptr;
    }
    return argv[++*i];
}

// Reads the command line into *chosen and *options: -1 to go on, else the exit
// status (0 after --help, 2 for a wrong argument).
int parseArguments(int argc, char** argv, std::vector<std::string>* chosen, HostOptions* options) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--only") == 0) {
            const char* value = optionValue(argc, argv, &i);
            if (value == nullptr || !parseOnly(value, chosen))
                return 2;
            continue;
        }
        if (std::strcmp(argv[i], "--peer-timeout-ms") == 0) {
            const char* value = optionValue(argc, argv, &i);
            if (value == nullptr || !parseMs(value, &options->peerTimeoutMs))
                return 2;
            continue;
        }
        std::fprintf(stderr, "demo-services: unexpected argument '%s'\n%s", argv[i], kUsage);
        return 2;
    }
    if (chosen->empty()) {
        for (const Service& service : kServices)
            chosen->push_back(service.name);
    }
    return -1;
}

// Registers the chosen services; how many the manager took.
size_t registerChosen(ServiceHost& host, const std::vector<std::string>& chosen) {
    size_t served = 0;
    for (const Service& service : kServices) {
        bool wanted = false;
        for (const std::string& name : chosen)
            wanted = wanted || name == service.name;
        if (!wanted)
            continue;
        status_t status = host.addService(String16(service.name), service.make());
        if (status == STATUS_OK) {
            ++served;
            continue;
        }
        // The host library registers again after a manager restart, but only names
        // it registered once: a first registration that failed is not retried. A
        // manager that cannot be reached is named in words, not as a dead object.
        const char* why =
            status == STATUS_DEAD_OBJECT ? whyUnreachable(serviceManagerPath()) : nullptr;
        std::fprintf(stderr, "demo-services: cannot register %s with the manager at %s: %s\n",
                     service.name, serviceManagerPath(), why != nullptr ? why : statusText(status));
    }
    return served;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> chosen;
    HostOptions options;
    if (const int exitStatus = parseArguments(argc, argv, &chosen, &options); exitStatus >= 0)
        return exitStatus;
    ServiceHost& host = ServiceHost::instance();
    if (const status_t status = host.configure(options); status != STATUS_OK) {
        std::fprintf(stderr, "demo-services: cannot use these options: %s\n", statusText(status));
        return 2;
    }
    if (registerChosen(host, chosen) == 0) {
        std::fprintf(stderr, "demo-services: no service registered; exiting\n");
        return 1;
    }
    status_t status = host.run();
    return status == STATUS_OK ? 0 : 1;
}
