// The "settings" sample service: a small in-memory string store.
#pragma once

#include <map>
#include <mutex>

#include "platform/host.h"

namespace demo {

constexpr const char* kSettingsInterface = "orvex.demo.ISettings";
enum : uint32_t {
    kSettingsGet = 1,   // s16 key -> s16 value, or i32 -1 when the key is not set
    kSettingsPut = 2,   // s16 key, s16 value -> nothing
    kSettingsList = 3,  // -> i32 count, then the keys in sorted order
};

// Bounded so that no client can make the service hold unbounded memory: past
// either limit a put fails with STATUS_LIMIT_REACHED / STATUS_TOO_LARGE.
constexpr size_t kSettingsMaxKeys = 1024;
constexpr size_t kSettingsMaxUnits = 4096;  // per key and per value

// Calls run on several host workers at once, so the store is mutex-guarded.
class SettingsService : public platform::LocalObject {
  public:
    SettingsService();

  protected:
    platform::status_t onCall(uint32_t code, const platform::Parcel& data, platform::Parcel* reply,
                              const platform::CallerIdentity& caller) override;

  private:
    std::mutex mLock;
    std::map<platform::String16, platform::String16> mValues;  // guarded by mLock
};

}  // namespace demo
