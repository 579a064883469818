// Watching the registry from a client: ServiceManager::watchNames and
// waitForService.
//
// A watch is a small local object of this process, served by its host loop, with one
// connection: the process makes the pair and hands the manager the other end with
// WATCH. The manager sends its notices there one-way; the loop runs them one at a
// time, in order (one connection is one loop thread's at a time), and the receiver
// passes them to the listener. Ending the watch hangs that connection up, which is
// all the manager needs to forget it. The manager's own death ends the watch too,
// told through a death notice on the manager connection.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host_loop.h"
#include "manager_codec.h"
#include "platform/host.h"
#include "platform/manager_protocol.h"
#include "service_host_internal.h"
#include "wire_format.h"

namespace platform {
namespace {

// Receives the manager's notices for one watch and hands them to the listener.
class WatchReceiver final : public LocalObject {
  public:
    explicit WatchReceiver(sp<RegistryListener> listener)
        : LocalObject(String16("orvex.IRegistryWatcher")), mListener(std::move(listener)) {}

    // No more listener calls once this returns, but for the one this thread may be in.
    void close() {
        mClosed.store(true);
        if (mDelivering.load() != std::this_thread::get_id())
            std::lock_guard<std::mutex> wait(mDeliver);  // one running elsewhere finishes
    }

    // The watch ended without close(): the listener hears it once.
    void end() {
        deliver([&] {
            mClosed.store(true);
            mListener->watchEnded();
        });
    }

  protected:
    bool wantsInterfaceToken() const override { return false; }

    // The manager's notices are all one-way.
    status_t onCall(uint32_t, const Parcel&, Parcel*, const CallerIdentity&) override {
        return STATUS_UNKNOWN_CODE;
    }

    status_t onOneWayCall(uint32_t code, const Parcel& data, const CallerIdentity&) override {
        manager_codec::WatchNotice notice;
        if (const status_t status = manager_codec::readWatchNotice(code, data, &notice);
            status != STATUS_OK)
            return status;
        switch (notice.code) {
            case kWatchNames:
                deliver([&] { mListener->namesPresent(notice.names); });
                break;
            case kWatchAdded:
                deliver([&] { mListener->nameAdded(notice.name); });
                break;
            case kWatchRemoved:
                deliver([&] { mListener->nameRemoved(notice.name); });
                break;
            default:  // kWatchDropped
                end();
                break;
        }
        return STATUS_OK;
    }

  private:
    template <typename Call>
    void deliver(Call&& call) {
        std::lock_guard<std::mutex> lock(mDeliver);
        if (mClosed.load())
            return;
        mDelivering.store(std::this_thread::get_id());
        call();
        mDelivering.store(std::thread::id());
    }

    const sp<RegistryListener> mListener;
    std::mutex mDeliver;  // held while the listener runs: one call at a time
    std::atomic<bool> mClosed{false};
    std::atomic<std::thread::id> mDelivering{};
};

// Ends a watch when the manager's connection goes.
class ManagerGone final : public DeathNotice {
  public:
    explicit ManagerGone(sp<WatchReceiver> receiver) : mReceiver(std::move(receiver)) {}
    void objectGone() override { mReceiver->end(); }

  private:
    const sp<WatchReceiver> mReceiver;
};

class ManagerWatch final : public RegistryWatch {
  public:
    ManagerWatch(sp<WatchReceiver> receiver, sp<IObject> manager)
        : mReceiver(std::move(receiver)),
          mManager(std::move(manager)),
          mManagerGone(sp<ManagerGone>::make(mReceiver)) {
        mNoticeAdded = mManager->addDeathNotice(mManagerGone) == STATUS_OK;
    }
    ~ManagerWatch() override { cancel(); }

    void cancel() override {
        std::call_once(mCancelled, [&] {
            mReceiver->close();
            if (mNoticeAdded)
                (void)mManager->cancelDeathNotice(mManagerGone);
            processHostLoop().stopServing(mReceiver.get());
        });
    }

  private:
    const sp<WatchReceiver> mReceiver;
    const sp<IObject> mManager;
    const sp<ManagerGone> mManagerGone;
    bool mNoticeAdded = false;
    std::once_flag mCancelled;
};

// Counts the times a name was there or came, for waitForService.
class NameWaiter final : public RegistryListener {
  public:
    explicit NameWaiter(const String16& name) : mName(name) {}

    void namesPresent(const Vector<String16>& names) override {
        if (std::find(names.begin(), names.end(), mName) != names.end())
            changed([&] { ++mArrivals; });
    }
    void nameAdded(const String16& name) override {
        if (name == mName)
            changed([&] { ++mArrivals; });
    }
    void watchEnded() override {
        changed([&] { mEnded = true; });
    }

    // Waits until the name has come more than `seen` times, the watch ended, or the
    // deadline; the count of arrivals, or -1 when it will not come.
    int64_t waitPast(int64_t seen, int64_t deadlineMs) {
        std::unique_lock<std::mutex> lock(mLock);
        for (;;) {
            if (mArrivals > seen)
                return mArrivals;
            const int64_t left = deadlineMs - monotonicMs();
            if (mEnded || left <= 0)
                return -1;
            mChanged.wait_for(lock, std::chrono::milliseconds(left));
        }
    }

  private:
    template <typename Change>
    void changed(Change&& change) {
        std::lock_guard<std::mutex> lock(mLock);
        change();
        mChanged.notify_all();
    }

    const String16 mName;
    std::mutex mLock;
    std::condition_variable mChanged;
    int64_t mArrivals = 0;
    bool mEnded = false;
};

}  // namespace

sp<RegistryWatch> ServiceManager::watchNames(const String16& pattern,
                                             const sp<RegistryListener>& listener,
                                             status_t* status) {
    sp<RegistryWatch> watch;
    const status_t result = watchNames(pattern, listener, &watch);
    if (status != nullptr)
        *status = result;
    return result == STATUS_OK ? watch : nullptr;
}

status_t ServiceManager::watchNames(const String16& pattern, const sp<RegistryListener>& listener,
                                    sp<RegistryWatch>* out) {
    if (out == nullptr)
        return STATUS_BAD_VALUE;
    status_t result = STATUS_BAD_VALUE;
    sp<RegistryWatch> watch;
    if (mObject && listener && manager_codec::isValidWatchPattern(pattern)) {
        auto receiver = sp<WatchReceiver>::make(listener);
        UniqueFd managerEnd;
        Parcel data;
        Parcel reply;
        result = receiver->openConnection(&managerEnd);
        if (result == STATUS_OK)
            result = manager_codec::writeWatchRequest(&data, pattern, std::move(managerEnd));
        if (result == STATUS_OK)
            result = mObject->invoke(kManagerWatch, data, &reply);
        if (result == STATUS_OK) {
            watch = sp<ManagerWatch>::make(receiver, mObject);
        } else {
            receiver->close();
            processHostLoop().stopServing(receiver.get());
        }
    }
    if (result == STATUS_OK)
        *out = std::move(watch);
    return result;
}

sp<IObject> ServiceManager::waitForService(const String16& name, int32_t timeoutMs) {
    sp<IObject> found;
    return waitForService(name, timeoutMs, &found) == STATUS_OK ? found : nullptr;
}

status_t ServiceManager::waitForService(const String16& name, int32_t timeoutMs, sp<IObject>* out) {
    status_t status = findService(name, out);
    if (status != STATUS_NAME_NOT_FOUND)
        return status;  // found, or a failure that waiting would not mend
    const int64_t deadline = deadlineAfter(timeoutMs);
    auto waiter = sp<NameWaiter>::make(name);
    sp<RegistryWatch> watch;
    if (status = watchNames(name, waiter, &watch); status != STATUS_OK)
        return status;
    // A name that comes and goes again before the lookup is waited for once more.
    status = STATUS_TIMED_OUT;
    for (int64_t seen = 0;;) {
        seen = waiter->waitPast(seen, deadline);
        if (seen < 0)
            break;
        status = findService(name, out);
        if (status != STATUS_NAME_NOT_FOUND)
            break;
        status = STATUS_TIMED_OUT;
    }
    watch->cancel();
    return status;
}

}  // namespace platform
