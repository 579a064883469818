// The "activity" sample service, generated from activity.ovi: shows what an intent
// record it received holds.
#pragma once

#include "platform/host.h"

namespace demo {

constexpr const char* kActivityInterface = "orvex.demo.IActivity";
constexpr uint32_t kActivityStart = 1;
// Most categories a record may carry; a count beyond it is malformed.
constexpr int32_t kIntentMaxCategories = 64;

// Code 1 takes the intent record that `orvex call ... intent key=value...` writes:
// action, data, type (each a string or i32 -1 for none), i32 launch flags,
// component (string or -1), i32 N with 0 <= N <= kIntentMaxCategories followed by
// N strings, then i32 -1; nothing may follow. It replies with the fields:
// s16 "action", s16 value or "(null)"; the same for "data" and "type";
// s16 "launchFlags", i32 flags; s16 "component", s16 value or "(null)";
// s16 "categories", i32 N, then the N names. A record that is not this gives
// STATUS_BAD_VALUE (or STATUS_BAD_TYPE / STATUS_NOT_ENOUGH_DATA for an item of
// another type / one missing); other codes STATUS_UNKNOWN_CODE.
platform::sp<platform::LocalObject> makeActivityService();

}  // namespace demo
