// hello-by-hand: hello-service written without the generator. It answers the same
// calls with the same replies, reading and writing each item itself.
#include <cstdio>

#include <platform/host.h>
#include <platform/ipc.h>

using namespace platform;

constexpr uint32_t kGreet = 1;  // data: s16 name; reply: s16 greeting, i32 caller's uid

class HelloByHand : public LocalObject {
  public:
    HelloByHand() : LocalObject(String16("example.IHello")) {}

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
    if (status_t status = host.addService(String16(name), sp<HelloByHand>::make());
        status != STATUS_OK) {
        std::fprintf(stderr, "hello-by-hand: cannot register %s: %s\n", name, statusText(status));
        return 1;
    }
    return host.run() == STATUS_OK ? 0 : 1;
}
