// The "activity" sample service: shows what an intent record it received holds.
#pragma once

#include "platform/host.h"

namespace demo {

constexpr const char* kActivityInterface = "orvex.demo.IActivity";
constexpr uint32_t kActivityStart = 1;

// Code 1 takes an intent record (see intent_record.h) and replies with its fields:
// s16 "action", s16 value or "(null)"; the same for "data" and "type";
// s16 "launchFlags", i32 flags; s16 "component", s16 value or "(null)";
// s16 "categories", i32 N, then the N names. A malformed record gives
// STATUS_BAD_VALUE; other codes STATUS_UNKNOWN_CODE.
class ActivityService : public platform::LocalObject {
  public:
    ActivityService();

  protected:
    platform::status_t onCall(uint32_t code, const platform::Parcel& data, platform::Parcel* reply,
                              const platform::CallerIdentity& caller) override;
};

}  // namespace demo
