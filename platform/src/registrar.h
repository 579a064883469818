// Keeping a host's names registered with the service manager.
//
// Every name a process registers for one of its local objects goes through here,
// whether by ServiceHost::addService or by ServiceManager::addService. A
// registration is one ADD with a fresh socket pair: the manager keeps one end, the
// host loop serves the other, and the manager hands clients over on it. When that
// connection closes (the manager went away), the registrar registers the name
// again, at once and then with a capped backoff, for as long as the process runs
// and the manager's path is known. When the manager says another registration took
// the name over, the registrar gives the name up and says so. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/host.h"

namespace platform {

// What the registrar needs from the host loop.
class RegistrationServer {
  public:
    virtual ~RegistrationServer() = default;
    // Serves `hostEnd` (consumed, also on failure) for `object` as the registration
    // connection of registration `id`; the loop reports its closing through
    // Registrar::connectionClosed(id).
    [[nodiscard]] virtual status_t serveRegistration(UniqueFd hostEnd,
                                                     const sp<LocalObject>& object,
                                                     uint64_t id) = 0;
    // The registrar's schedule changed: ask msUntilNextAttempt() again.
    virtual void scheduleChanged() = 0;
};

class Registrar {
  public:
    explicit Registrar(RegistrationServer& server) : mServer(server) {}

    // Registers `object` under `name` with the manager at `managerPath`; when
    // `manager` is given, the first ADD goes on that connection instead of a new
    // one. Later registrations, after the manager went away, connect to
    // `managerPath` (none when it is empty). `replace` asks the first ADD to take
    // the name over if it is registered. Returns the first ADD's status.
    [[nodiscard]] status_t add(const String16& name, const sp<LocalObject>& object,
                               const std::string& managerPath, IObject* manager = nullptr,
                               bool replace = false);

    // The registration connection of `id` closed while the loop runs.
    void connectionClosed(uint64_t id);
    // The manager says another registration took the name of `id` over.
    void replaced(uint64_t id);
    // Milliseconds until the next registration is due (0: now), -1 for none.
    int msUntilNextAttempt();
    // Tries every registration that is due. Blocks for the ADDs (each bounded).
    void retryDue();
    // Forgets every registration (the loop stopped).
    void clear();

  private:
    struct Entry {
        String16 name;
        sp<LocalObject> object;
        std::string managerPath;
        bool connected = false;
        int64_t nextAttemptMs = 0;
        int64_t delayMs = 0;
        status_t lastRefusal = STATUS_OK;  // said once, not at every attempt
    };
    // One ADD of `name` with a new pair on `manager`; on success *hostEnd is the
    // end to serve.
    static status_t sendAdd(IObject& manager, const String16& name, const LocalObject& object,
                            bool replace, UniqueFd* hostEnd);
    static status_t sendAdd(const std::string& managerPath, const String16& name,
                            const LocalObject& object, bool replace, UniqueFd* hostEnd);

    // Marks `id` connected; false when it is gone.
    bool markConnected(uint64_t id);
    // An attempt for `id` failed with `status`: the next one after the backoff.
    void scheduleNext(uint64_t id, status_t status);

    RegistrationServer& mServer;
    std::mutex mMutex;
    std::map<uint64_t, Entry> mEntries;
    uint64_t mNextId = 1;
};

}  // namespace platform
