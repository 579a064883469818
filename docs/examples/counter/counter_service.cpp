// counter-service: a count that clients add to; it tells its listeners of each change.
#include <cstdio>
#include <mutex>
#include <vector>

#include "counter.ovi.h"

using namespace platform;
using namespace example;

class Counter : public CounterService {
  protected:
    status_t add(int32_t amount, int32_t* count, ServiceCall&) override {
        std::vector<CounterListenerClient> listeners;
        {
            std::lock_guard<std::mutex> lock(mLock);
            *count = mCount += amount;
            listeners = mListeners;
        }
        tellListeners(listeners, *count);  // not under the lock: other calls go on
        return STATUS_OK;
    }

    status_t listen(CounterListenerClient listener, ServiceCall& call) override {
        std::lock_guard<std::mutex> lock(mLock);
        if (mListeners.size() >= size_t{ICounter::MAX_LISTENERS})
            return call.fail(ICounter::TOO_MANY_LISTENERS, "too many listeners");
        mListeners.push_back(std::move(listener));
        return STATUS_OK;
    }

  private:
    // changed() is one-way: the counter waits neither for a listener to run it nor
    // to read it. A listener that is gone, or that has left as much unread as its
    // connection holds, is forgotten.
    void tellListeners(const std::vector<CounterListenerClient>& listeners, int32_t count) {
        for (const CounterListenerClient& listener : listeners) {
            if (listener.changed(count) != STATUS_OK) {
                std::lock_guard<std::mutex> lock(mLock);
                std::erase_if(mListeners, [&](const CounterListenerClient& each) {
                    return each.object() == listener.object();
                });
            }
        }
    }

    std::mutex mLock;
    int32_t mCount = 0;
    std::vector<CounterListenerClient> mListeners;
};

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "counter";
    ServiceHost& host = ServiceHost::instance();
    if (status_t status = host.addService(String16(name), sp<Counter>::make());
        status != STATUS_OK) {
        std::fprintf(stderr, "counter-service: cannot register %s: %s\n", name, statusText(status));
        return 1;
    }
    return host.run() == STATUS_OK ? 0 : 1;
}
