// The "settings" sample service: a small in-memory string store.
//
// Listeners are objects clients pass in; each put is told to them one-way, so a
// slow listener does not make the put wait for its call to run. A death notice
// takes a listener out as soon as its process goes, so the list holds only live
// ones and stays bounded.
#include "settings_service.h"

#include <algorithm>

namespace demo {

using namespace platform;

struct SettingsService::Listeners {
    std::mutex lock;
    std::vector<sp<IObject>> objects;

    void remove(IObject* gone) {
        std::lock_guard<std::mutex> hold(lock);
        std::erase_if(objects, [&](const sp<IObject>& object) { return object.get() == gone; });
    }
};

namespace {

class ListenerGone : public DeathNotice {
  public:
    ListenerGone(std::weak_ptr<SettingsService::Listeners> listeners, IObject* listener)
        : mListeners(std::move(listeners)), mListener(listener) {}
    void objectGone() override {
        if (auto listeners = mListeners.lock())
            listeners->remove(mListener);
    }

  private:
    std::weak_ptr<SettingsService::Listeners> mListeners;
    IObject* mListener;  // compared, never called: the list holds the reference
};

}  // namespace

SettingsService::SettingsService()
    : LocalObject(String16(kSettingsInterface)), mListeners(std::make_shared<Listeners>()) {}

status_t SettingsService::listen(const Parcel& data) {
    sp<IObject> listener;
    if (data.readStrongObject(&listener) != STATUS_OK || !listener)
        return STATUS_BAD_VALUE;
    std::lock_guard<std::mutex> hold(mListeners->lock);
    if (mListeners->objects.size() >= kSettingsMaxListeners)
        return STATUS_LIMIT_REACHED;
    // A listener in this very process never dies; one elsewhere is watched.
    const status_t status =
        listener->addDeathNotice(sp<ListenerGone>::make(mListeners, listener.get()));
    if (status != STATUS_OK && listener->isRemote())
        return status;
    mListeners->objects.push_back(std::move(listener));
    return STATUS_OK;
}

void SettingsService::tellListeners(const String16& key, const String16& value) {
    Parcel news;
    if (news.writeInterfaceToken(String16(kSettingsListenerInterface)) != STATUS_OK ||
        news.writeString16(key) != STATUS_OK || news.writeString16(value) != STATUS_OK)
        return;
    std::vector<sp<IObject>> listeners;
    {
        std::lock_guard<std::mutex> hold(mListeners->lock);
        listeners = mListeners->objects;
    }
    for (const auto& listener : listeners)
        (void)listener->invoke(kSettingsChanged, news, nullptr, FLAG_ONEWAY);
}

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
            {
                std::lock_guard<std::mutex> hold(mLock);
                auto it = mValues.find(key);
                if (it != mValues.end()) {
                    it->second = value;
                } else if (mValues.size() >= kSettingsMaxKeys) {
                    return STATUS_LIMIT_REACHED;
                } else {
                    mValues.emplace(key, value);
                }
            }
            tellListeners(key, value);
            return STATUS_OK;
        }
        case kSettingsListen:
            return listen(data);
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
