// Both tallies of the benchmark, and the hand-written client call.
#include "tally.h"

#include "tally.ovi.h"

namespace bench {

namespace {

using namespace platform;

// Built once on first use and shared by the hand-written service and the hand-written client, so
// both use the interface name the generated code declares in ITally::kName.
const String16& tallyToken() {
    static const String16 token(orvex::bench::ITally::kName);
    return token;
}

class GeneratedTally : public orvex::bench::TallyService {
  protected:
    // Answers amount + 1 and echoes the name: add("a", 41) gives sum 42 and echoed "a", the same
    // answer onCall gives, so the two services differ only in how they get there.
    status_t add(const String16& name, int32_t amount, int32_t* sum, String16* echoed,
                 ServiceCall&) override {
        *sum = amount + 1;
        *echoed = name;
        return STATUS_OK;
    }
};

}  // namespace

HandWrittenTally::HandWrittenTally() : LocalObject(tallyToken()) {}

status_t HandWrittenTally::onCall(uint32_t code, const Parcel& data, Parcel* reply,
                                  const CallerIdentity&) {
    if (code != orvex::bench::ITally::kAdd)
        return STATUS_UNKNOWN_CODE;
    String16 name;
    int32_t amount = 0;
    // Each step runs only while the one before succeeded, so the first failing status is the one
    // returned and nothing more is written to the reply.
    status_t status = data.readString16(&name);
    if (status == STATUS_OK)
        status = data.readInt32(&amount);
    // A request with anything after the amount fails with STATUS_BAD_VALUE.
    if (status == STATUS_OK && data.peekItem() != ParcelItem::None)
        status = STATUS_BAD_VALUE;
    if (status == STATUS_OK)
        status = reply->writeInt32(amount + 1);
    if (status == STATUS_OK)
        status = reply->writeString16(name);
    return status;
}

sp<LocalObject> makeGeneratedTally() {
    return sp<GeneratedTally>::make();
}

status_t handWrittenAdd(IObject& tally, const String16& name, int32_t amount, int32_t* sum,
                        String16* echoed) {
    Parcel data;
    Parcel reply;
    // The name and amount follow the token in the order onCall reads them, and the reply is read
    // as sum then name, the order onCall writes them.
    status_t status = data.writeInterfaceToken(tallyToken());
    if (status == STATUS_OK)
        status = data.writeString16(name);
    if (status == STATUS_OK)
        status = data.writeInt32(amount);
    if (status == STATUS_OK)
        status = tally.invoke(orvex::bench::ITally::kAdd, data, &reply);
    if (status == STATUS_OK)
        status = reply.readInt32(sum);
    if (status == STATUS_OK)
        status = reply.readString16(echoed);
    return status;
}

}  // namespace bench
