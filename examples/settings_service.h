// The "settings" sample service: a small in-memory store of typed values that
// tells its listeners of every change.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/host.h"

namespace demo {

constexpr const char* kSettingsInterface = "orvex.demo.ISettings";
// A value is one item of type s16, i32, i64, bool or f64, and is given back in the
// type it was put in.
enum : uint32_t {
    kSettingsGet = 1,     // s16 key -> the value, or i32 -1 when the key is not set
    kSettingsPut = 2,     // s16 key, value -> nothing
    kSettingsList = 3,    // -> i32 count, then the keys in sorted order
    kSettingsListen = 4,  // a listener object -> nothing; it hears of every put from now on
    kSettingsStats =
        5,  // -> i64 puts so far, bool anyone listening, f64 share of kSettingsMaxKeys used
};

// What settings calls on a listener, one-way, after each put.
constexpr const char* kSettingsListenerInterface = "orvex.demo.ISettingsListener";
constexpr uint32_t kSettingsChanged = 1;  // s16 key, the value
constexpr size_t kSettingsMaxListeners = 64;
constexpr size_t kSettingsMaxListenersPerUid = 8;

// Bounded so that no client can make the service hold unbounded memory: past
// either limit a put fails with STATUS_LIMIT_REACHED / STATUS_TOO_LARGE.
constexpr size_t kSettingsMaxKeys = 1024;
constexpr size_t kSettingsMaxUnits = 4096;  // per key and per value

// Calls run on several host workers at once, so the store is mutex-guarded.
class SettingsService : public platform::LocalObject {
  public:
    SettingsService();

    // The listeners, shared with the death notices that take one out when its
    // process goes.
    struct Listeners;
    // A stored value, in the type it was put in.
    using Value = std::variant<platform::String16, int32_t, int64_t, bool, double>;

  protected:
    platform::status_t onCall(uint32_t code, const platform::Parcel& data, platform::Parcel* reply,
                              const platform::CallerIdentity& caller) override;

  private:
    platform::status_t listen(const platform::Parcel& data, const platform::CallerIdentity& caller);
    platform::status_t put(const platform::Parcel& data);
    platform::status_t stats(platform::Parcel* reply);
    void tellListeners(const platform::String16& key, const Value& value);

    std::mutex mLock;
    std::map<platform::String16, Value> mValues;  // guarded by mLock
    int64_t mPuts = 0;                            // guarded by mLock
    std::shared_ptr<Listeners> mListeners;
};

}  // namespace demo
