// The "echo" sample service: answers a call with the items it was sent.
#include "echo_service.h"

#include <fcntl.h>

namespace demo {

using namespace platform;

namespace {

// Copies every item up to the end of the parcel, or of the list or record entered.
status_t copyItems(const Parcel& from, Parcel* to) {
    while (from.peekItem() != ParcelItem::None) {
        if (status_t status = copyItem(from, to); status != STATUS_OK)
            return status;
    }
    return STATUS_OK;
}

}  // namespace

status_t copyItem(const Parcel& from, Parcel* to) {
    status_t status = STATUS_BAD_TYPE;
    switch (from.peekItem()) {
        case ParcelItem::Int32: {
            int32_t value = 0;
            if ((status = from.readInt32(&value)) == STATUS_OK)
                status = to->writeInt32(value);
            break;
        }
        case ParcelItem::Int64: {
            int64_t value = 0;
            if ((status = from.readInt64(&value)) == STATUS_OK)
                status = to->writeInt64(value);
            break;
        }
        case ParcelItem::Bool: {
            bool value = false;
            if ((status = from.readBool(&value)) == STATUS_OK)
                status = to->writeBool(value);
            break;
        }
        case ParcelItem::Double: {
            double value = 0;
            if ((status = from.readDouble(&value)) == STATUS_OK)
                status = to->writeDouble(value);
            break;
        }
        case ParcelItem::String16: {
            String16 text;
            if ((status = from.readString16(&text)) == STATUS_OK)
                status = to->writeString16(text);
            break;
        }
        case ParcelItem::InterfaceToken: {
            String16 name;
            if ((status = from.readInterfaceToken(&name)) == STATUS_OK)
                status = to->writeInterfaceToken(name);
            break;
        }
        case ParcelItem::ByteArray:
        case ParcelItem::SharedByteArray: {
            ByteArray bytes;
            if ((status = from.readByteArray(&bytes)) == STATUS_OK)
                status = to->writeByteArray(bytes);
            break;
        }
        case ParcelItem::NullObject:
        case ParcelItem::Object: {
            // Object items are taken out of the call's data to be handed back.
            UniqueFd connection;
            if ((status = from.readObjectFd(&connection)) == STATUS_OK)
                status = to->writeObjectFd(std::move(connection));
            break;
        }
        case ParcelItem::FileDescriptor: {
            UniqueFd fd;
            if ((status = from.readFileDescriptor(&fd)) == STATUS_OK)
                status = to->writeFileDescriptor(std::move(fd));
            break;
        }
        case ParcelItem::List: {
            ParcelItem type;
            size_t count;
            ParcelGroup group;
            if ((status = from.enterList(&type, &count, &group)) != STATUS_OK)
                break;
            if ((status = to->beginList(type)) == STATUS_OK &&
                (status = copyItems(from, to)) == STATUS_OK) {
                status = to->endList();
            }
            from.leaveGroup(group);
            break;
        }
        case ParcelItem::Record: {
            ParcelGroup group;
            if ((status = from.enterRecord(&group)) != STATUS_OK)
                break;
            if ((status = to->beginRecord()) == STATUS_OK &&
                (status = copyItems(from, to)) == STATUS_OK) {
                status = to->endRecord();
            }
            from.leaveGroup(group);
            break;
        }
        case ParcelItem::None:
            break;
    }
    return status;
}

namespace {

// One item of each later type: an int64, a bool, a double, a byte array in both
// forms, an fd (of /dev/null), and a record holding a list.
status_t writeSamples(Parcel* reply) {
    const uint8_t bytes[] = {0xCA, 0xFE};
    UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    status_t status = STATUS_OK;
    auto step = [&status](status_t next) {
        if (status == STATUS_OK)
            status = next;
    };
    step(reply->writeInt64(int64_t{1} << 40));
    step(reply->writeBool(true));
    step(reply->writeDouble(0.25));
    step(reply->writeByteArray(bytes, sizeof(bytes)));
    step(reply->writeSharedByteArray(bytes, sizeof(bytes)));
    step(reply->writeFileDescriptor(std::move(devNull)));
    step(reply->beginRecord());
    step(reply->writeString16(String16("sizes")));
    step(reply->beginList(ParcelItem::Int32));
    step(reply->writeInt32(4));
    step(reply->writeInt32(64));
    step(reply->endList());
    step(reply->endRecord());
    return status;
}

}  // namespace

EchoService::EchoService() : LocalObject(String16(kEchoInterface)) {}

status_t EchoService::onCall(uint32_t code, const Parcel& data, Parcel* reply,
                             const CallerIdentity& /*caller*/) {
    if (code == kEchoSamplesCode)
        return writeSamples(reply);
    if (code != kEchoCode)
        return STATUS_UNKNOWN_CODE;
    if (status_t status = copyItems(data, reply); status != STATUS_OK)
        return status;
    return data.validSize() == data.dataSize() ? STATUS_OK : STATUS_BAD_VALUE;
}

}  // namespace demo
