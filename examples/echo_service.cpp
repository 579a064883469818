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

namespace {

// Reads one value of type T with `read` and writes it back with `write`.
template <typename T, typename Read, typename Write>
status_t copyValue(Read read, Write write) {
    T value{};
    const status_t status = read(&value);
    return status == STATUS_OK ? write(std::move(value)) : status;
}

status_t copyList(const Parcel& from, Parcel* to) {
    ParcelItem type;
    size_t count;
    ParcelGroup group;
    status_t status = from.enterList(&type, &count, &group);
    if (status != STATUS_OK)
        return status;
    if ((status = to->beginList(type)) == STATUS_OK && (status = copyItems(from, to)) == STATUS_OK)
        status = to->endList();
    from.leaveGroup(group);
    return status;
}

status_t copyRecord(const Parcel& from, Parcel* to) {
    ParcelGroup group;
    status_t status = from.enterRecord(&group);
    if (status != STATUS_OK)
        return status;
    if ((status = to->beginRecord()) == STATUS_OK && (status = copyItems(from, to)) == STATUS_OK)
        status = to->endRecord();
    from.leaveGroup(group);
    return status;
}

}  // namespace

status_t copyItem(const Parcel& from, Parcel* to) {
    switch (from.peekItem()) {
        case ParcelItem::Int32:
            return copyValue<int32_t>([&](int32_t* v) { return from.readInt32(v); },
                                      [&](int32_t v) { return to->writeInt32(v); });
        case ParcelItem::Int64:
            return copyValue<int64_t>([&](int64_t* v) { return from.readInt64(v); },
                                      [&](int64_t v) { return to->writeInt64(v); });
        case ParcelItem::Bool:
            return copyValue<bool>([&](bool* v) { return from.readBool(v); },
                                   [&](bool v) { return to->writeBool(v); });
        case ParcelItem::Double:
            return copyValue<double>([&](double* v) { return from.readDouble(v); },
                                     [&](double v) { return to->writeDouble(v); });
        case ParcelItem::String16:
            return copyValue<String16>([&](String16* v) { return from.readString16(v); },
                                       [&](const String16& v) { return to->writeString16(v); });
        case ParcelItem::InterfaceToken:
            return copyValue<String16>(
                [&](String16* v) { return from.readInterfaceToken(v); },
                [&](const String16& v) { return to->writeInterfaceToken(v); });
        case ParcelItem::ByteArray:
        case ParcelItem::SharedByteArray:
            return copyValue<ByteArray>([&](ByteArray* v) { return from.readByteArray(v); },
                                        [&](const ByteArray& v) { return to->writeByteArray(v); });
        case ParcelItem::NullObject:
        case ParcelItem::Object:
            // Object items are taken out of the call's data to be handed back.
            return copyValue<UniqueFd>([&](UniqueFd* v) { return from.takeObjectFd(v); },
                                       [&](UniqueFd v) { return to->writeObjectFd(std::move(v)); });
        case ParcelItem::FileDescriptor:
            return copyValue<UniqueFd>(
                [&](UniqueFd* v) { return from.takeFileDescriptor(v); },
                [&](UniqueFd v) { return to->writeFileDescriptor(std::move(v)); });
        case ParcelItem::List:
            return copyList(from, to);
        case ParcelItem::Record:
            return copyRecord(from, to);
        case ParcelItem::None:
            break;
    }
    return STATUS_BAD_TYPE;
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
