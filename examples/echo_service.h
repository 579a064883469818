// The "echo" sample service: answers a call with the items it was sent.
#pragma once

#include "platform/host.h"

namespace demo {

constexpr const char* kEchoInterface = "orvex.demo.IEcho";
constexpr uint32_t kEchoCode = 1;

// Code 1 replies with the call's items after the interface token, in order and
// type: i32, s16 and tokens as they came, null as null, and an object reference as
// the same connection handed back. A tail that does not decode gives
// STATUS_BAD_VALUE. Other codes: STATUS_UNKNOWN_CODE.
class EchoService : public platform::LocalObject {
  public:
    EchoService();

  protected:
    platform::status_t onCall(uint32_t code, const platform::Parcel& data, platform::Parcel* reply,
                              const platform::CallerIdentity& caller) override;
};

}  // namespace demo
