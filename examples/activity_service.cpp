// The "activity" sample service: shows what an intent record it received holds.
#include "activity_service.h"

#include "intent_record.h"

namespace demo {

using namespace platform;

namespace {

status_t writeField(Parcel* reply, const char* label, const std::optional<String16>& value) {
    status_t status = reply->writeString16(String16(label));
    if (status != STATUS_OK)
        return status;
    return reply->writeString16(value ? *value : String16("(null)"));
}

}  // namespace

ActivityService::ActivityService() : LocalObject(String16(kActivityInterface)) {}

status_t ActivityService::onCall(uint32_t code, const Parcel& data, Parcel* reply,
                                 const CallerIdentity& /*caller*/) {
    if (code != kActivityStart)
        return STATUS_UNKNOWN_CODE;
    IntentRecord record;
    status_t status = readIntentRecord(data, &record);
    if (status != STATUS_OK)
        return status;
    if ((status = writeField(reply, "action", record.action)) != STATUS_OK)
        return status;
    if ((status = writeField(reply, "data", record.data)) != STATUS_OK)
        return status;
    if ((status = writeField(reply, "type", record.type)) != STATUS_OK)
        return status;
    if ((status = reply->writeString16(String16("launchFlags"))) != STATUS_OK)
        return status;
    if ((status = reply->writeInt32(record.launchFlags)) != STATUS_OK)
        return status;
    if ((status = writeField(reply, "component", record.component)) != STATUS_OK)
        return status;
    if ((status = reply->writeString16(String16("categories"))) != STATUS_OK)
        return status;
    status = reply->writeInt32(static_cast<int32_t>(record.categories.size()));
    for (const String16& category : record.categories) {
        if (status != STATUS_OK)
            break;
        status = reply->writeString16(category);
    }
    return status;
}

}  // namespace demo
