// The "settings" sample service on the base generated from settings.ovi.
//
// Listeners are objects clients pass in; each put is told to them one-way, which
// never waits on the listener, so a listener that does not read holds up nothing.
// A listener goes when the process that passed it in ends, when its own process
// goes (a death notice), or when the news cannot reach it (its connection is full
// or gone): the list holds only live ones, bounded in all and per uid.
#include "settings_service.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "settings.ovi.h"

namespace demo {

using namespace platform;
using orvex::demo::ISettings;
using orvex::demo::ISettingsListener;
using orvex::demo::SettingsListenerClient;
using orvex::demo::Value;

namespace {

static_assert(std::string_view(kSettingsInterface) == ISettings::kName);
static_assert(std::string_view(kSettingsListenerInterface) == ISettingsListener::kName);
static_assert(kSettingsGet == ISettings::kGet && kSettingsPut == ISettings::kPut &&
              kSettingsList == ISettings::kList && kSettingsListen == ISettings::kListen &&
              kSettingsStats == ISettings::kStats &&
              kSettingsChanged == ISettingsListener::kChanged);
static_assert(kSettingsMaxKeys == ISettings::MAX_KEYS &&
              kSettingsMaxUnits == ISettings::MAX_UNITS &&
              kSettingsMaxListeners == ISettings::MAX_LISTENERS &&
              kSettingsMaxListenersPerUid == ISettings::MAX_LISTENERS_PER_UID);

// The listeners, shared with the death notices and process watches that take one
// out when its process goes.
struct Listeners {
    struct Entry {
        SettingsListenerClient listener;
        uint32_t uid;               // who passed it in
        uint64_t processWatch = 0;  // on the process that passed it in (0: none)
    };
    std::mutex lock;
    std::vector<Entry> entries;

    void remove(const IObject* gone) {
        std::lock_guard<std::mutex> hold(lock);
        std::erase_if(entries, [&](const Entry& entry) {
            if (entry.listener.object().get() != gone)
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

class ListenerGone : public DeathNotice {
  public:
    ListenerGone(std::weak_ptr<Listeners> listeners, IObject* listener)
        : mListeners(std::move(listeners)), mListener(listener) {}
    void objectGone() override {
        if (auto listeners = mListeners.lock())
            listeners->remove(mListener);
    }

  private:
    std::weak_ptr<Listeners> mListeners;
    IObject* mListener;  // compared, never called: the list holds the reference
};

// Calls run on several host workers at once, so the store is mutex-guarded.
class Settings : public orvex::demo::SettingsService {
  protected:
    status_t get(const String16& key, Value* value, ServiceCall& /*call*/) override {
        std::lock_guard<std::mutex> hold(mLock);
        auto it = mValues.find(key);
        *value = it == mValues.end() ? Value(int32_t{-1}) : it->second;
        return STATUS_OK;
    }

    status_t put(const String16& key, const Value& value, ServiceCall& /*call*/) override {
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

    status_t list(std::vector<String16>* keys, ServiceCall& /*call*/) override {
        std::lock_guard<std::mutex> hold(mLock);
        for (const auto& [key, value] : mValues)
            keys->push_back(key);
        return STATUS_OK;
    }

    status_t listen(SettingsListenerClient listener, ServiceCall& call) override;

    status_t stats(int64_t* puts, bool* listened, double* used, ServiceCall& /*call*/) override {
        {
            std::lock_guard<std::mutex> hold(mListeners->lock);
            *listened = !mListeners->entries.empty();
        }
        std::lock_guard<std::mutex> hold(mLock);
        *puts = mPuts;
        *used = static_cast<double>(mValues.size()) / static_cast<double>(kSettingsMaxKeys);
        return STATUS_OK;
    }

  private:
    void tellListeners(const String16& key, const Value& value);

    std::mutex mLock;
    std::map<String16, Value> mValues;  // guarded by mLock
    int64_t mPuts = 0;                  // guarded by mLock
    std::shared_ptr<Listeners> mListeners = std::make_shared<Listeners>();
};

status_t Settings::listen(SettingsListenerClient listener, ServiceCall& call) {
    const CallerIdentity& caller = call.caller();
    const sp<IObject>& object = listener.object();
    std::lock_guard<std::mutex> hold(mListeners->lock);
    // One uid cannot take every place.
    if (mListeners->entries.size() >= kSettingsMaxListeners ||
        mListeners->countOf(caller.uid) >= kSettingsMaxListenersPerUid)
        return STATUS_LIMIT_REACHED;
    // A listener in this very process never dies; one elsewhere is watched.
    const status_t status =
        object->addDeathNotice(sp<ListenerGone>::make(mListeners, object.get()));
    if (status != STATUS_OK && object->isRemote())
        return status;
    // It goes with the process that passed it in, wherever its connection leads
    // (back to this service, say, which never hangs up).
    uint64_t watch = 0;
    if (caller.pid > 0 && caller.pid != getpid()) {
        std::weak_ptr<Listeners> listeners = mListeners;
        IObject* watched = object.get();  // compared, never called
        const status_t exited = ServiceHost::instance().watchProcessExit(
            caller.pid,
            [listeners, watched] {
                if (auto held = listeners.lock())
                    held->remove(watched);
            },
            &watch);
        if (exited == STATUS_DEAD_OBJECT)
            return exited;  // gone already
    }
    mListeners->entries.push_back({std::move(listener), caller.uid, watch});
    return STATUS_OK;
}

void Settings::tellListeners(const String16& key, const Value& value) {
    std::vector<SettingsListenerClient> listeners;
    {
        std::lock_guard<std::mutex> hold(mListeners->lock);
        for (const auto& entry : mListeners->entries)
            listeners.push_back(entry.listener);
    }
    // A listener the news cannot reach (gone, or not reading for the call timeout)
    // is dropped: it holds up one put once, never every put.
    for (const SettingsListenerClient& listener : listeners) {
        if (listener.changed(key, value) != STATUS_OK)
            mListeners->remove(listener.object().get());
    }
}

}  // namespace

sp<LocalObject> makeSettingsService() {
    return sp<LocalObject>(new Settings());
}

}  // namespace demo
