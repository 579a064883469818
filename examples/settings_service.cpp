// The "settings" sample service: a small in-memory string store.
#include "settings_service.h"

namespace demo {

using namespace platform;

SettingsService::SettingsService() : LocalObject(String16(kSettingsInterface)) {}

status_t SettingsService::onCall(uint32_t code, const Parcel& data, Parcel* reply,
                                 const CallerIdentity& /*caller*/) {
    switch (code) {
        case kSettingsGet: {
            String16 key;
            if (data.readString16(&key) != STATUS_OK)
                return STATUS_BAD_VALUE;
            std::lock_guard<std::mutex> hold(mLock);
            auto it = mValues.find(key);
            return it == mValues.end() ? reply->writeInt32(-1) : reply->writeString16(it->second);
        }
        case kSettingsPut: {
            String16 key;
            String16 value;
            if (data.readString16(&key) != STATUS_OK || data.readString16(&value) != STATUS_OK) {
                return STATUS_BAD_VALUE;
            }
            if (key.size() > kSettingsMaxUnits || value.size() > kSettingsMaxUnits) {
                return STATUS_TOO_LARGE;
            }
            std::lock_guard<std::mutex> hold(mLock);
            auto it = mValues.find(key);
            if (it != mValues.end()) {
                it->second = value;
            } else if (mValues.size() >= kSettingsMaxKeys) {
                return STATUS_LIMIT_REACHED;
            } else {
                mValues.emplace(key, value);
            }
            return STATUS_OK;
        }
        case kSettingsList: {
            std::lock_guard<std::mutex> hold(mLock);
            status_t status = reply->writeInt32(static_cast<int32_t>(mValues.size()));
            for (auto it = mValues.begin(); status == STATUS_OK && it != mValues.end(); ++it) {
                status = reply->writeString16(it->first);
            }
            return status;
        }
        default:
            return STATUS_UNKNOWN_CODE;
    }
}

}  // namespace demo
