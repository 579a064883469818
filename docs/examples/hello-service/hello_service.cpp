// hello-service: a service of our own that greets its callers by name.
#include <cstdio>

#include "hello.ovi.h"

using namespace platform;
using namespace example;

class Hello : public HelloService {
  protected:
    // The generated base has checked the call and read its argument already.
    status_t greet(const String16& name, String16* greeting, int32_t* uid,
                   ServiceCall& call) override {
        *greeting = String16("Hello, ");
        greeting->append(name);
        *uid = static_cast<int32_t>(call.caller().uid);
        return STATUS_OK;
    }
};

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "hello";
    ServiceHost& host = ServiceHost::instance();
    status_t status = host.addService(String16(name), sp<Hello>::make());
    if (status != STATUS_OK) {
        // No manager to reach? whyUnreachable says why in words.
        const char* why =
            status == STATUS_DEAD_OBJECT ? whyUnreachable(serviceManagerPath()) : nullptr;
        std::fprintf(stderr, "hello-service: cannot register %s with the manager at %s: %s\n", name,
                     serviceManagerPath(), why != nullptr ? why : statusText(status));
        return 1;
    }
    // Serves calls until SIGINT or SIGTERM.
    return host.run() == STATUS_OK ? 0 : 1;
}
