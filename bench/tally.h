// The tally of tally.ovi served twice by the bench host: from the generated base
// (bench.typed), and written by hand with the same checks on the same wire
// (bench.hand), so the benchmark compares the code, not the work.
#pragma once

#include "platform/host.h"

namespace bench {

// The hand-written twin of the generated service: the token check, the arguments
// read and checked in order, nothing left over, then the reply.
class HandWrittenTally : public platform::LocalObject {
  public:
    HandWrittenTally();

  protected:
    platform::status_t onCall(uint32_t code, const platform::Parcel& data, platform::Parcel* reply,
                              const platform::CallerIdentity& caller) override;
};

// The generated one.
platform::sp<platform::LocalObject> makeGeneratedTally();

// A client call written by hand, as a person writes it without the generator.
platform::status_t handWrittenAdd(platform::IObject& tally, const platform::String16& name,
                                  int32_t amount, int32_t* sum, platform::String16* echoed);

}  // namespace bench
