// The stand-in manager: ADD keeps the registration connection, FIND hands a new
// connection over on it (kHostConnect) and returns the other end, LIST names them.
#include "stand_in_manager.h"

#include <sys/socket.h>

#include <mutex>
#include <vector>

#include "platform/host.h"
#include "platform/manager_protocol.h"
#include "runtime_harness.h"

namespace runtime_test {

using namespace platform;

namespace {

// Registrations are kept in mEntries in the order they arrive, and every call runs under mLock.
class StandInManager : public LocalObject {
  public:
    StandInManager() : LocalObject(String16(kServiceManagerInterface)) {}

  protected:
    // Holding mLock for the whole call serializes adds, finds and lists from different host
    // threads, and a find's hand-over send also happens under it. data is const-cast only so its
    // items can be read.
    status_t onCall(uint32_t code, const Parcel& data, Parcel* reply,
                    const CallerIdentity&) override {
        std::lock_guard<std::mutex> lock(mLock);
        Parcel& items = const_cast<Parcel&>(data);
        String16 name;
        switch (code) {
            // ADD expects a name and then a connection fd, and refuses a missing or invalid fd
            // with BAD_VALUE. A duplicate name is appended, not replaced.
            case kManagerAdd: {
                UniqueFd registration;
                if (items.readString16(&name) != STATUS_OK ||
                    items.readObjectFd(&registration) != STATUS_OK || !registration)
                    return STATUS_BAD_VALUE;
                mEntries.push_back({name, std::move(registration)});
                return STATUS_OK;
            }
            case kManagerFind: {
                if (items.readString16(&name) != STATUS_OK)
                    return STATUS_BAD_VALUE;
                // A lookup takes the first entry with a matching name, in registration order.
                for (const Entry& entry : mEntries) {
                    if (entry.name != name)
                        continue;
                    // Each lookup gets a fresh socket pair. One end goes to the host on its
                    // registration connection as a one-way kHostConnect call carrying the fixed
                    // hand-over identity, and the other end becomes the reply, so the client and
                    // the host then talk directly.
                    int ends[2];
                    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                        return STATUS_NO_MEMORY;
                    UniqueFd clientEnd(ends[1]);
                    Parcel handOver;
                    (void)handOver.writeObjectFd(UniqueFd(ends[0]));
                    (void)handOver.writeInt32(kHandOverPid);
                    (void)handOver.writeInt32(kHandOverUid);
                    (void)handOver.writeInt32(kHandOverGid);
                    // If the registration connection cannot take the message, the lookup fails
                    // with DEAD_OBJECT, and clientEnd is closed as it goes out of scope.
                    if (sendFramed(entry.registration.get(), wire::kKindCall, kHostConnect, 0,
                                   handOver, FLAG_ONEWAY) != STATUS_OK)
                        return STATUS_DEAD_OBJECT;
                    return reply->writeObjectFd(std::move(clientEnd));
                }
                // An unknown name replies with a null object, not an error status.
                return reply->writeStrongObject(nullptr);
            }
            // The count written is the real size plus kListCountOverstatement: two entries list as
            // 1002, followed by just two names.
            case kManagerList:
                (void)reply->writeInt32(static_cast<int32_t>(mEntries.size()) +
                                        kListCountOverstatement);
                for (const Entry& entry : mEntries)
                    (void)reply->writeString16(entry.name);
                return STATUS_OK;
            default:
                return STATUS_UNKNOWN_CODE;
        }
    }

  private:
    struct Entry {
        String16 name;
        UniqueFd registration;
    };
    std::mutex mLock;
    std::vector<Entry> mEntries;
};

}  // namespace

// Returns 1 if listen or run fails, and 0 once run returns OK.
int serveStandInManager(const std::string& path) {
    if (ServiceHost::instance().listen(path.c_str(), sp<LocalObject>(new StandInManager)) !=
        STATUS_OK)
        return 1;
    return ServiceHost::instance().run() == STATUS_OK ? 0 : 1;
}

}  // namespace runtime_test
