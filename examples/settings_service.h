// The "settings" sample service, generated from settings.ovi: a small in-memory
// store of typed values that tells its listeners of every change.
#pragma once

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
platform::sp<platform::LocalObject> makeSettingsService();

}  // namespace demo
