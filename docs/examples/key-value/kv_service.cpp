// kv-service: string values under string keys, one store for every client.
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include <platform/host.h>
#include <platform/ipc.h>

#include "key_value.h"

using namespace platform;

class KeyValueService : public LocalObject {
  public:
    KeyValueService() : LocalObject(String16(kKeyValueInterface)) {}

  protected:
    status_t onCall(uint32_t code, const Parcel& data, Parcel* reply,
                    const CallerIdentity&) override {
        if (code != kGet && code != kPut && code != kRemove)
            return STATUS_UNKNOWN_CODE;
        String16 key;
        if (status_t status = data.readString16(&key); status != STATUS_OK)
            return status;
        std::lock_guard<std::mutex> lock(mLock);  // handlers run on several threads
        if (code == kGet) {
            auto found = mValues.find(key);
            // No value: an absent string, which travels as the int32 -1.
            return found == mValues.end() ? reply->writeInt32(-1)
                                          : reply->writeString16(found->second);
        }
        if (code == kRemove) {
            // An error of the store's own: no platform status reads like it.
            return mValues.erase(key) == 1
                       ? STATUS_OK
                       : writeServiceError(reply, kNoSuchKey, String16("no such key"));
        }
        String16 value;
        if (status_t status = data.readString16(&value); status != STATUS_OK)
            return status;
        if (mValues.size() >= kMaxKeys && !mValues.contains(key))
            return STATUS_LIMIT_REACHED;  // every table a client can grow has a bound
        mValues[key] = value;
        std::fprintf(stderr, "kv-service: %s is set\n", utf8Of(key).c_str());
        return STATUS_OK;
    }

  private:
    static constexpr size_t kMaxKeys = 1000;
    std::mutex mLock;
    std::unordered_map<String16, String16> mValues;
};

int main() {
    ServiceHost& host = ServiceHost::instance();
    if (status_t status = host.addService(String16("kv"), sp<KeyValueService>::make());
        status != STATUS_OK) {
        std::fprintf(stderr, "kv-service: cannot register kv: %s\n", statusText(status));
        return 1;
    }
    return host.run() == STATUS_OK ? 0 : 1;
}
