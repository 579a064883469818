// kv-service: string values under string keys, one store for every client.
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "key_value.ovi.h"

using namespace platform;
using namespace example;

class KeyValue : public KeyValueService {
  protected:
    status_t get(const String16& key, std::optional<String16>* value, ServiceCall&) override {
        std::lock_guard<std::mutex> lock(mLock);  // methods run on several threads
        if (auto found = mValues.find(key); found != mValues.end())
            *value = found->second;  // left empty, it is absent: the int32 -1 on the wire
        return STATUS_OK;
    }

    status_t put(const String16& key, const String16& value, ServiceCall&) override {
        std::lock_guard<std::mutex> lock(mLock);
        if (mValues.size() >= size_t{IKeyValue::MAX_KEYS} && !mValues.contains(key))
            return STATUS_LIMIT_REACHED;
        mValues[key] = value;
        std::fprintf(stderr, "kv-service: %s is set\n", utf8Of(key).c_str());
        return STATUS_OK;
    }

    status_t remove(const String16& key, ServiceCall& call) override {
        std::lock_guard<std::mutex> lock(mLock);
        // No value to remove: an error of the store's own, which no platform status
        // reads like.
        if (mValues.erase(key) == 0)
            return call.fail(IKeyValue::NO_SUCH_KEY, "no such key");
        return STATUS_OK;
    }

  private:
    std::mutex mLock;
    std::unordered_map<String16, String16> mValues;
};

int main() {
    ServiceHost& host = ServiceHost::instance();
    if (status_t status = host.addService(String16("kv"), sp<KeyValue>::make());
        status != STATUS_OK) {
        std::fprintf(stderr, "kv-service: cannot register kv: %s\n", statusText(status));
        return 1;
    }
    return host.run() == STATUS_OK ? 0 : 1;
}
