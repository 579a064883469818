// hello-service: a service of our own that greets its callers by name.
#include <cstdio>

#include <platform/host.h>
#include <platform/ipc.h>

using namespace platform;

constexpr uint32_t kGreet = 1;  // data: s16 name; reply: s16 greeting, i32 caller's uid

class HelloService : public LocalObject {
  public:
    HelloService() : LocalObject(String16("example.IHello")) {}

  protected:
    // The library has already checked the interface token; data starts after it.
    status_t onCall(uint32_t code, const Parcel& data, Parcel* reply,
                    const CallerIdentity& caller) override {
        if (code != kGreet)
            return STATUS_UNKNOWN_CODE;
        String16 name;
        if (status_t status = data.readString16(&name); status != STATUS_OK)
            return status;
        String16 greeting("Hello, ");
        greeting.append(name);
        if (status_t status = reply->writeString16(greeting); status != STATUS_OK)
            return status;
        return reply->writeInt32(static_cast<int32_t>(caller.uid));
    }
};

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "hello";
    ServiceHost& host = ServiceHost::instance();
    status_t status = host.addService(String16(name), sp<HelloService>::make());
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
