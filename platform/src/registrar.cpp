// Keeping a host's names registered with the service manager.
#include "registrar.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "manager_codec.h"
#include "remote_object.h"
#include "unix_socket.h"
#include "wire_format.h"

namespace platform {

namespace {

// How long one registration attempt by path may take: connecting and the
// manager's answer to the ADD. A live manager answers in well under a millisecond;
// two seconds leave room for a loaded machine.
constexpr int32_t kRegistrationTimeoutMs = 2000;
// Registering again after the manager went away: the first attempt at once, then
// waits from 50 ms doubling to 2 s (a restarted manager is found within 2 s without
// hammering a missing one), for as long as the process runs.
constexpr int64_t kFirstRetryDelayMs = 50;
constexpr int64_t kMaxRetryDelayMs = 2000;

status_t sendAddWithin(IObject& manager, const String16& name, const LocalObject& object,
                       int32_t timeoutMs, bool replace, UniqueFd* hostEnd) {
    UniqueFd mine;
    UniqueFd theirs;
    status_t status = makeSocketPair(&mine, &theirs);
    if (status != STATUS_OK)
        return status;
    Parcel data;
    status = manager_codec::writeAddRequest(&data, name, std::move(theirs), object.interfaceName(),
                                            replace);
    if (status != STATUS_OK)
        return status;
    Parcel reply;
    status = manager.invokeWithTimeout(kManagerAdd, data, &reply, 0, timeoutMs);
    if (status == STATUS_OK)
        *hostEnd = std::move(mine);
    return status;
}

}  // namespace

status_t Registrar::sendAdd(IObject& manager, const String16& name, const LocalObject& object,
                            bool replace, UniqueFd* hostEnd) {
    return sendAddWithin(manager, name, object, callTimeoutMs(), replace, hostEnd);
}

status_t Registrar::sendAdd(const std::string& managerPath, const String16& name,
                            const LocalObject& object, bool replace, UniqueFd* hostEnd) {
    const int64_t deadline = deadlineAfter(kRegistrationTimeoutMs);
    UniqueFd connection;
    if (connectUnix(managerPath, deadline, &connection) != STATUS_OK)
        return STATUS_DEAD_OBJECT;
    sp<IObject> manager = adoptRemoteObject(std::move(connection));
    const int64_t left = std::max<int64_t>(deadline - monotonicMs(), 0);
    return sendAddWithin(*manager, name, object, static_cast<int32_t>(left), replace, hostEnd);
}

status_t Registrar::add(const String16& name, const sp<LocalObject>& object,
                        const std::string& managerPath, IObject* manager, bool replace) {
    if (!object)
        return STATUS_BAD_VALUE;
    UniqueFd hostEnd;
    status_t status = manager != nullptr ? sendAdd(*manager, name, *object, replace, &hostEnd)
                                         : sendAdd(managerPath, name, *object, replace, &hostEnd);
    if (status != STATUS_OK)
        return status;
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        id = mNextId++;
        Entry entry;
        entry.name = name;
        entry.object = object;
        entry.managerPath = managerPath;
        entry.connected = true;
        mEntries.emplace(id, std::move(entry));
    }
    status = mServer.serveRegistration(std::move(hostEnd), object, id);
    if (status != STATUS_OK) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.erase(id);
    }
    return status;
}

void Registrar::connectionClosed(uint64_t id) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mEntries.find(id);
        if (it == mEntries.end())
            return;
        if (it->second.managerPath.empty()) {
            mEntries.erase(it);  // nowhere to register again
            return;
        }
        // The manager went away: register again, starting at once.
        it->second.connected = false;
        it->second.nextAttemptMs = monotonicMs();
        it->second.delayMs = kFirstRetryDelayMs;
        it->second.lastRefusal = STATUS_OK;
    }
    mServer.scheduleChanged();
}

int Registrar::msUntilNextAttempt() {
    std::lock_guard<std::mutex> lock(mMutex);
    int64_t next = -1;
    for (const auto& [id, entry] : mEntries) {
        if (!entry.connected && (next < 0 || entry.nextAttemptMs < next))
            next = entry.nextAttemptMs;
    }
    if (next < 0)
        return -1;
    const int64_t wait = next - monotonicMs();
    return wait <= 0 ? 0 : static_cast<int>(std::min<int64_t>(wait, kMaxRetryDelayMs));
}

void Registrar::retryDue() {
    struct Due {
        uint64_t id;
        String16 name;
        sp<LocalObject> object;
        std::string managerPath;
    };
    std::vector<Due> due;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const int64_t now = monotonicMs();
        for (const auto& [id, entry] : mEntries) {
            if (!entry.connected && entry.nextAttemptMs <= now)
                due.push_back({id, entry.name, entry.object, entry.managerPath});
        }
    }
    for (const Due& attempt : due) {
        UniqueFd hostEnd;
        // Again after the manager went away: whoever holds the name by now keeps it.
        status_t status =
            sendAdd(attempt.managerPath, attempt.name, *attempt.object, false, &hostEnd);
        if (status == STATUS_OK && markConnected(attempt.id)) {
            // Marked before the loop serves it, so a close that comes at once is seen.
            status = mServer.serveRegistration(std::move(hostEnd), attempt.object, attempt.id);
        }
        if (status != STATUS_OK)
            scheduleNext(attempt.id, status);
    }
}

void Registrar::replaced(uint64_t id) {
    std::map<uint64_t, Entry>::node_type given;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        given = mEntries.extract(id);
    }
    if (given) {
        std::fprintf(stderr,
                     "service host: \"%s\" was taken over by another registration; giving it up\n",
                     utf8Of(given.mapped().name).c_str());
    }
    // Released outside the lock: releasing an object may run code that calls back.
}

bool Registrar::markConnected(uint64_t id) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mEntries.find(id);
    if (it == mEntries.end())
        return false;
    it->second.connected = true;
    return true;
}

void Registrar::scheduleNext(uint64_t id, status_t status) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mEntries.find(id);
    if (it == mEntries.end())
        return;
    Entry& entry = it->second;
    // A name another process holds now, or that the manager refuses, is tried again
    // all the same (the holder may go); the host is told once, not at every attempt.
    const bool refused = status == STATUS_ALREADY_EXISTS || status == STATUS_PERMISSION_DENIED;
    if (refused && entry.lastRefusal != status) {
        std::fprintf(stderr, "service host: cannot register \"%s\" again: %s; still trying\n",
                     utf8Of(entry.name).c_str(), statusText(status));
    }
    entry.lastRefusal = refused ? status : STATUS_OK;
    entry.connected = false;
    entry.nextAttemptMs = monotonicMs() + entry.delayMs;
    entry.delayMs = std::min(entry.delayMs * 2, kMaxRetryDelayMs);
}

void Registrar::clear() {
    std::map<uint64_t, Entry> entries;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        entries.swap(mEntries);
    }
    // Released outside the lock: releasing an object may run code that calls back.
}

}  // namespace platform
