// counter-client: waits for the counter, listens to it, adds to it, and is told when
// it goes away.
#include <unistd.h>

#include <cstdio>
#include <future>

#include <platform/host.h>
#include <platform/ipc.h>

#include "counter.h"

using namespace platform;

// The callback the counter calls: an object of ours, passed to it in a call.
class Listener : public LocalObject {
  public:
    Listener() : LocalObject(String16(kListenerInterface)) {}
    std::promise<int32_t> firstChange;

  protected:
    status_t onCall(uint32_t code, const Parcel& data, Parcel*,
                    const CallerIdentity& caller) override {
        int32_t count = 0;
        if (code != kChanged || data.readInt32(&count) != STATUS_OK)
            return STATUS_BAD_VALUE;  // nobody hears it: the call was one-way
        std::printf("listener: count is %d (told by pid %d, uid %u, %s)\n", count, caller.pid,
                    caller.uid, caller.oneWay ? "one-way" : "two-way");
        std::fflush(stdout);
        if (!mTold) {
            mTold = true;
            firstChange.set_value(count);
        }
        return STATUS_OK;
    }

  private:
    bool mTold = false;  // the counter's calls on one connection come one at a time
};

class Gone : public DeathNotice {
  public:
    std::promise<void> told;
    void objectGone() override { told.set_value(); }
};

int main() {
    sp<ServiceManager> manager = defaultServiceManager();
    if (!manager) {
        std::fprintf(stderr, "counter-client: no service manager at %s\n", serviceManagerPath());
        return 1;
    }
    // Started before the service? Wait for it: the manager says when the name comes.
    sp<IObject> counter = manager->waitForService(String16("counter"), 10000);
    if (!counter) {
        std::fprintf(stderr, "counter-client: no counter within 10 s\n");
        return 1;
    }
    auto gone = sp<Gone>::make();
    if (counter->addDeathNotice(gone) != STATUS_OK)
        return 1;

    // Every call starts with the interface token; the reply comes back in order.
    auto listener = sp<Listener>::make();
    Parcel listen;
    Parcel none;
    if (listen.writeInterfaceToken(String16(kCounterInterface)) != STATUS_OK ||
        listen.writeStrongObject(listener) != STATUS_OK ||
        counter->invoke(kListen, listen, &none) != STATUS_OK)
        return 1;
    Parcel add;
    Parcel reply;
    int32_t count = 0;
    status_t status = add.writeInterfaceToken(String16(kCounterInterface));
    if (status == STATUS_OK)
        status = add.writeInt32(5);
    if (status == STATUS_OK)
        status = counter->invoke(kAdd, add, &reply);
    if (status == STATUS_OK)
        status = reply.readInt32(&count);
    if (status != STATUS_OK) {
        std::fprintf(stderr, "counter-client: add failed: %s\n", statusText(status));
        return 1;
    }
    listener->firstChange.get_future().wait();
    std::printf("added 5, count is %d; my pid is %d\n", count, static_cast<int>(getpid()));
    std::fflush(stdout);

    gone->told.get_future().wait();
    std::printf("the counter is gone\n");
    return 0;
}
