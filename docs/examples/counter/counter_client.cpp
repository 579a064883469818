// counter-client: waits for the counter, listens to it, adds to it, and is told when
// it goes away.
#include <unistd.h>

#include <cstdio>
#include <future>

#include "counter.ovi.h"

using namespace platform;
using namespace example;

// The callback the counter calls: a service of ours, passed to it in a call.
class Listener : public CounterListenerService {
  public:
    std::promise<int32_t> firstChange;

  protected:
    status_t changed(int32_t count, ServiceCall& call) override {
        const CallerIdentity& caller = call.caller();
        std::printf("listener: count is %d (told by pid %d, uid %u, %s)\n", count, caller.pid,
                    caller.uid, call.oneWay() ? "one-way" : "two-way");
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
    CounterClient counter(manager->waitForService(String16("counter"), 10000));
    if (!counter) {
        std::fprintf(stderr, "counter-client: no counter within 10 s\n");
        return 1;
    }
    auto gone = sp<Gone>::make();
    if (counter.object()->addDeathNotice(gone) != STATUS_OK)
        return 1;

    auto listener = sp<Listener>::make();
    int32_t count = 0;
    status_t status = counter.listen(listener);
    if (status == STATUS_OK)
        status = counter.add(5, &count, {.timeoutMs = 2000});
    if (status != STATUS_OK) {
        std::fprintf(stderr, "counter-client: %s\n", statusText(status));
        return 1;
    }
    listener->firstChange.get_future().wait();
    std::printf("added 5, count is %d; my pid is %d\n", count, static_cast<int>(getpid()));
    std::fflush(stdout);

    gone->told.get_future().wait();
    std::printf("the counter is gone\n");
    return 0;
}
