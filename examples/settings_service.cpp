// The "settings" sample service: a small in-memory store of typed values.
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

using Value = SettingsService::Value;

// Reads a value of any of the stored types; STATUS_BAD_VALUE for another item.
status_t readValue(const Parcel& data, Value* out) {
    switch (data.peekItem()) {
        case ParcelItem::String16:
            return data.readString16(&out->emplace<String16>());
        case ParcelItem::Int32:
            return data.readInt32(&out->emplace<int32_t>());
        case ParcelItem::Int64:
            return data.readInt64(&out->emplace<int64_t>());
        case ParcelItem::Bool:
            return data.readBool(&out->emplace<bool>());
        case ParcelItem::Double:
            return data.readDouble(&out->emplace<double>());
        default:
            return STATUS_BAD_VALUE;
    }
}

// Writes a value back in the type it was put in.
status_t writeValue(const Value& value, Parcel* to) {
    struct Writer {
        Parcel* to;
        status_t operator()(const String16& text) const { return to->writeString16(text); }
        status_t operator()(int32_t number) const { return to->writeInt32(number); }
        status_t operator()(int64_t number) const { return to->writeInt64(number); }
        status_t operator()(bool flag) const { return to->writeBool(flag); }
        status_t operator()(double real) const { return to->writeDouble(real); }
    };
    return std::visit(Writer{to}, value);
}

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
    if (data.takeStrongObject(&listener) != STATUS_OK || !listener)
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

void SettingsService::tellListeners(const String16& key, const Value& value) {
    Parcel news;
    if (news.writeInterfaceToken(String16(kSettingsListenerInterface)) != STATUS_OK ||
        news.writeString16(key) != STATUS_OK || writeValue(value, &news) != STATUS_OK)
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

status_t SettingsService::put(const Parcel& data) {
    String16 key;
    Value value;
    if (data.readString16(&key) != STATUS_OK || readValue(data, &value) != STATUS_OK)
        return STATUS_BAD_VALUE;
    const auto* text = std::get_if<String16>(&value);
    if (key.size() > kSettingsMaxUnits || (text != nullptr && text->size() > kSettingsMaxUnits))
        return STATUS_TOO_LARGE;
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
        ++mPuts;
    }
    tellListeners(key, value);
    return STATUS_OK;
}

status_t SettingsService::stats(Parcel* reply) {
    bool listened = false;
    {
        std::lock_guard<std::mutex> hold(mListeners->lock);
        listened = !mListeners->entries.empty();
    }
    std::lock_guard<std::mutex> hold(mLock);
    status_t status = reply->writeInt64(mPuts);
    if (status == STATUS_OK)
        status = reply->writeBool(listened);
    if (status == STATUS_OK) {
        status = reply->writeDouble(static_cast<double>(mValues.size()) /
                                    static_cast<double>(kSettingsMaxKeys));
    }
    return status;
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
            return it == mValues.end() ? reply->writeInt32(-1) : writeValue(it->second, reply);
        }
        case kSettingsPut:
            return put(data);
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
        case kSettingsStats:
            return stats(reply);
        default:
            return STATUS_UNKNOWN_CODE;
    }
}

}  // namespace demo
