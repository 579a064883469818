// The object every benchmark host serves: answers code 1 with the items it was sent.
#pragma once

#include "platform/host.h"

namespace bench {

constexpr const char* kEchoInterface = "orvex.bench.IEcho";
constexpr uint32_t kEchoCode = 1;

// Echoes int32, string and byte array items back in order, so the reply is as large as the
// call and its decode and encode are real work done by the host. Takes no
// interface token, so an empty parcel is a valid call.
class EchoObject : public platform::LocalObject {
  public:
    EchoObject() : LocalObject(platform::String16(kEchoInterface)) {}

  protected:
    platform::status_t onCall(uint32_t code, const platform::Parcel& data, platform::Parcel* reply,
                              const platform::CallerIdentity& caller) override;
    bool wantsInterfaceToken() const override { return false; }
};

}  // namespace bench
