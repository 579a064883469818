// The "settings" sample service: a small in-memory string store.
//
// Listeners are objects clients pass in; each put is told to them one-way, which
// never waits on the listener, so a listener that does not read holds up nothing.
// A listener goes when the process that passed it in ends, when its own process
// goes (a death notice), or when the news cannot reach it (its connection is full
// or gone): the list holds only live ones, bounded in all and per uid.
#include "settings_service.h"

#include <unistd.h>

#include <algorithm>

namespace demo {

using namespace platform;

struct SettingsService::Listeners {
    struct Entry {
        sp<IObject> object;
        uint32_t uid;               // who passed it in
        uint64_t processWatch = 0;  // on the process that passed it in (0: none)
    };
    std::mutex lock;
    std::vector<Entry> entries;

    void remove(const IObject* gone) {
        std::lock_guard<std::mutex> hold(lock);
        std::erase_if(entries, [&](const Entry& entry) {
            if (entry.object.get() != gone)
                return false;
            if (entry.processWatch != 0)
                (void)ServiceHost::instance().cancelProcessWatch(entry.processWatch);
            return true;
        });
    }
    size_t countOf(uint32_t uid) const {
        return static_cast<size_t>(std::count_if(
            entries.begin(), entries.end(), [&](const Entry& entry) { return entry.uid == uid; }));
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

status_t SettingsService::listen(const Parcel& data, const CallerIdentity& caller) {
    sp<IObject> listener;
    if (data.readStrongObject(&listener) != STATUS_OK || !listener)
        return STATUS_BAD_VALUE;
    std::lock_guard<std::mutex> hold(mListeners->lock);
    // One uid cannot take every place.
    if (mListeners->entries.size() >= kSettingsMaxListeners ||
        mListeners->countOf(caller.uid) >= kSettingsMaxListenersPerUid)
        return STATUS_LIMIT_REACHED;
    // A listener in this very process never dies; one elsewhere is watched.
    const status_t status =
        listener->addDeathNotice(sp<ListenerGone>::make(mListeners, listener.get()));
    if (status != STATUS_OK && listener->isRemote())
        return status;
    // It goes with the process that passed it in, wherever its connection leads
    // (back to this service, say, which never hangs up).
    uint64_t watch = 0;
    if (caller.pid > 0 && caller.pid != getpid()) {
        std::weak_ptr<Listeners> listeners = mListeners;
        IObject* object = listener.get();  // compared, never called
        const status_t watched = ServiceHost::instance().watchProcessExit(
            caller.pid,
            [listeners, object] {
                if (auto held = listeners.lock())
                    held->remove(object);
            },
            &watch);
        if (watched == STATUS_DEAD_OBJECT)
            return watched;  // gone already
    }
    mListeners->entries.push_back({std::move(listener), caller.uid, watch});
    return STATUS_OK;
}

void SettingsService::tellListeners(const String16& key, const String16& value) {
    Parcel news;
    if (news.writeInterfaceToken(String16(kSettingsListenerInterface)) != STATUS_OK ||
        news.writeString16(key) != STATUS_OK || news.writeString16(value) != STATUS_OK)
        return;
    std::vector<Listeners::Entry> listeners;
    {
        std::lock_guard<std::mutex> hold(mListeners->lock);
        listeners = mListeners->entries;
    }
    // A listener the news cannot reach (gone, or not reading for the call timeout)
    // is dropped: it holds up one put once, never every put.
    for (const auto& listener : listeners) {
        if (listener.object->invoke(kSettingsChanged, news, nullptr, FLAG_ONEWAY) != STATUS_OK)
            mListeners->remove(listener.object.get());
    }
}

status_t SettingsService::onCall(uint32_t code, const Parcel& data, Parcel* reply,
                                 const CallerIdentity& caller) {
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
            return listen(data, caller);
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
