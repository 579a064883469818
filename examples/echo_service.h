// The "echo" sample service: answers a call with the items it was sent.
#pragma once

#include "platform/host.h"

namespace demo {

constexpr const char* kEchoInterface = "orvex.demo.IEcho";
constexpr uint32_t kEchoCode = 1;
// Replies with one item of each type orvex has no argument word for, so that
// `orvex call echo 10` shows how they print.
constexpr uint32_t kEchoSamplesCode = 10;

// Code 1 replies with the call's items after the interface token, in order and
// type: values as they came, null as null, an object reference as the same
// connection handed back, an fd as the same open file, a shared byte array as the
// same sealed memory file, lists and records item by item. A tail that does not
// decode gives STATUS_BAD_VALUE. Code 10: see kEchoSamplesCode. Other codes:
// STATUS_UNKNOWN_CODE.
// Copies the next item of `from` to `to` as the echo does (a list or record whole),
// taking any fd it carries: STATUS_OK, or the first failure (STATUS_BAD_TYPE at the
// end of the items).
platform::status_t copyItem(const platform::Parcel& from, platform::Parcel* to);

class EchoService : public platform::LocalObject {
  public:
    EchoService();

  protected:
    platform::status_t onCall(uint32_t code, const platform::Parcel& data, platform::Parcel* reply,
                              const platform::CallerIdentity& caller) override;
};

}  // namespace demo
