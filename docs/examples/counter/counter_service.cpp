// counter-service: a count that clients add to; it tells its listeners of each change.
#include <cstdio>
#include <mutex>
#include <vector>

#include <platform/host.h>
#include <platform/ipc.h>

#include "counter.h"

using namespace platform;

class CounterService : public LocalObject {
  public:
    CounterService() : LocalObject(String16(kCounterInterface)) {}

  protected:
    status_t onCall(uint32_t code, const Parcel& data, Parcel* reply,
                    const CallerIdentity&) override {
        if (code == kListen) {
            sp<IObject> listener;
            if (data.readStrongObject(&listener) != STATUS_OK || !listener)
                return STATUS_BAD_VALUE;
            std::lock_guard<std::mutex> lock(mLock);
            if (mListeners.size() >= kMaxListeners)
                return STATUS_LIMIT_REACHED;  // every list a client can grow has a bound
            mListeners.push_back(listener);
            return STATUS_OK;
        }
        if (code != kAdd)
            return STATUS_UNKNOWN_CODE;
        int32_t amount = 0;
        if (status_t status = data.readInt32(&amount); status != STATUS_OK)
            return status;
        int32_t count;
        std::vector<sp<IObject>> listeners;
        {
            std::lock_guard<std::mutex> lock(mLock);
            count = mCount += amount;
            listeners = mListeners;
        }
        tellListeners(listeners, count);  // not under the lock: other calls go on
        return reply->writeInt32(count);
    }

  private:
    static constexpr size_t kMaxListeners = 64;

    // One-way: the counter waits neither for a listener to run the call nor for it to
    // read. A listener that is gone, or that has left as much unread as its
    // connection holds, is forgotten.
    void tellListeners(const std::vector<sp<IObject>>& listeners, int32_t count) {
        Parcel news;
        if (news.writeInterfaceToken(String16(kListenerInterface)) != STATUS_OK ||
            news.writeInt32(count) != STATUS_OK)
            return;
        for (const sp<IObject>& listener : listeners) {
            if (listener->invoke(kChanged, news, nullptr, FLAG_ONEWAY) != STATUS_OK) {
                std::lock_guard<std::mutex> lock(mLock);
                std::erase(mListeners, listener);
            }
        }
    }

    std::mutex mLock;
    int32_t mCount = 0;
    std::vector<sp<IObject>> mListeners;
};

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "counter";
    ServiceHost& host = ServiceHost::instance();
    if (status_t status = host.addService(String16(name), sp<CounterService>::make());
        status != STATUS_OK) {
        std::fprintf(stderr, "counter-service: cannot register %s: %s\n", name, statusText(status));
        return 1;
    }
    return host.run() == STATUS_OK ? 0 : 1;
}
