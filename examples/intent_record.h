// Decoding the intent record that `orvex call ... intent key=value...` writes.
#pragma once

#include <optional>
#include <vector>

#include "platform/ipc.h"

namespace demo {

// Most categories a record may carry; a count beyond it is malformed.
constexpr int32_t kIntentMaxCategories = 64;

struct IntentRecord {
    std::optional<platform::String16> action;
    std::optional<platform::String16> data;
    std::optional<platform::String16> type;
    int32_t launchFlags = 0;
    std::optional<platform::String16> component;
    std::vector<platform::String16> categories;
};

// Reads the record's items from the parcel's read position: action, data, type (each
// a string or i32 -1), i32 launch flags, component (string or -1), i32 N with
// 0 <= N <= kIntentMaxCategories followed by N strings, then i32 -1; nothing may
// follow. STATUS_OK with *out filled, or STATUS_BAD_VALUE (*out untouched).
platform::status_t readIntentRecord(const platform::Parcel& parcel, IntentRecord* out);

}  // namespace demo
