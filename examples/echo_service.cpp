// The "echo" sample service: answers a call with the items it was sent.
#include "echo_service.h"

namespace demo {

using namespace platform;

EchoService::EchoService() : LocalObject(String16(kEchoInterface)) {}

status_t EchoService::onCall(uint32_t code, const Parcel& data, Parcel* reply,
                             const CallerIdentity& /*caller*/) {
    if (code != kEchoCode)
        return STATUS_UNKNOWN_CODE;
    // Object items are taken out of the call's data to be handed back.
    const Parcel& items = data;
    for (;;) {
        status_t status = STATUS_OK;
        switch (items.peekItem()) {
            case ParcelItem::None:
                return items.validSize() == items.dataSize() ? STATUS_OK : STATUS_BAD_VALUE;
            case ParcelItem::Int32: {
                int32_t value = 0;
                status = items.readInt32(&value);
                if (status == STATUS_OK)
                    status = reply->writeInt32(value);
                break;
            }
            case ParcelItem::String16: {
                String16 text;
                status = items.readString16(&text);
                if (status == STATUS_OK)
                    status = reply->writeString16(text);
                break;
            }
            case ParcelItem::InterfaceToken: {
                String16 name;
                status = items.readInterfaceToken(&name);
                if (status == STATUS_OK)
                    status = reply->writeInterfaceToken(name);
                break;
            }
            case ParcelItem::NullObject:
            case ParcelItem::Object: {
                UniqueFd connection;
                status = items.readObjectFd(&connection);
                if (status == STATUS_OK)
                    status = reply->writeObjectFd(std::move(connection));
                break;
            }
        }
        if (status != STATUS_OK)
            return status;
    }
}

}  // namespace demo
