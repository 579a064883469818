// References from a lookup: a CONNECT on the manager connection the lookup went through.
#include "registration_resolver.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "clock.h"
#include "manager_codec.h"
#include "platform/manager_protocol.h"
#include "remote_object.h"

namespace platform {
namespace {

class RegistrationResolver final : public ConnectionResolver {
  public:
    RegistrationResolver(sp<IObject> manager, String16 name, uint64_t generation)
        : mManager(std::move(manager)), mName(std::move(name)), mGeneration(generation) {}

    // The manager checks that the name is still registered under the generation
    // (else STATUS_DEAD_OBJECT) and that its host takes connections (else
    // STATUS_BUSY), and answers with the client's end of a new socket pair.
    status_t resolve(int64_t deadlineMs, UniqueFd* out) override {
        Parcel data;
        Parcel reply;
        status_t status = manager_codec::writeConnectRequest(&data, mName, mGeneration);
        if (status != STATUS_OK)
            return status;
        const int64_t left = std::max<int64_t>(deadlineMs - monotonicMs(), 0);
        status = mManager->invokeWithTimeout(kManagerConnect, data, &reply, 0,
                                             static_cast<int32_t>(left));
        if (status != STATUS_OK)
            return status;
        return manager_codec::readConnectReply(reply, out) == STATUS_OK ? STATUS_OK
                                                                        : STATUS_FAILED_CALL;
    }

  private:
    sp<IObject> mManager;
    const String16 mName;
    const uint64_t mGeneration;
};

}  // namespace

sp<IObject> adoptRegistration(sp<IObject> manager, String16 name, uint64_t generation,
                              String16 interfaceName) {
    if (!manager)
        return nullptr;
    return adoptResolvable(
        std::make_unique<RegistrationResolver>(std::move(manager), std::move(name), generation),
        std::move(interfaceName));
}

}  // namespace platform
