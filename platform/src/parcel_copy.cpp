// Copying items from one parcel to another, item by item and as they came.
#include "platform/ipc.h"

namespace platform {

namespace {

// Reads one value of type T with `read` and writes it back with `write`.
template <typename T, typename Read, typename Write>
status_t copyValue(Read read, Write write) {
    // Value-initialized, so a read that fails before filling it still leaves a defined value
    // behind.
    T value{};
    const status_t status = read(&value);
    // On a failed read nothing is written and the read's status is returned; on success the value
    // is moved into the writer, so for a UniqueFd the fd's ownership passes on to `to`.
    return status == STATUS_OK ? write(std::move(value)) : status;
}

status_t copyList(const Parcel& from, Parcel* to) {
    ParcelItem type;
    size_t count;
    ParcelGroup group;
    // Copies the list's element type as `from` reports it, so the new list in `to` has the same
    // declared type and its writes are checked against it by the writer.
    status_t status = from.enterList(&type, &count, &group);
    if (status != STATUS_OK)
        return status;
    // Stops at the first failure; endList() is reached only when every item inside copied.
    if ((status = to->beginList(type)) == STATUS_OK &&
        (status = copyParcelItems(from, to)) == STATUS_OK)
        status = to->endList();
    // Called on every path once the list was entered, including when a write into `to` failed.
    from.leaveGroup(group);
    return status;
}

status_t copyRecord(const Parcel& from, Parcel* to) {
    ParcelGroup group;
    status_t status = from.enterRecord(&group);
    if (status != STATUS_OK)
        return status;
    if ((status = to->beginRecord()) == STATUS_OK &&
        (status = copyParcelItems(from, to)) == STATUS_OK)
        status = to->endRecord();
    // Called on every path once the record was entered, including when a write into `to` failed.
    from.leaveGroup(group);
    return status;
}

}  // namespace

status_t copyParcelItem(const Parcel& from, Parcel* to) {
    // Dispatches on the type a reader sees; a read or write failure in a case is returned as it
    // is.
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
        // takeObjectFd() turns a NullObject into an empty UniqueFd, and writeObjectFd() writes an
        // empty one back as a NullObject item, so null objects keep their form.
        case ParcelItem::Object:
            // Object items are taken out of `from` to be handed on.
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
    // No readable item here, or an unlisted tag, is reported as a type mismatch.
    return STATUS_BAD_TYPE;
}

status_t copyParcelItems(const Parcel& from, Parcel* to) {
    // peekItem() gives None when no well-formed item starts at the read position, so the loop ends
    // at the end of readable data and at a malformed item alike. Items copied before a failure
    // stay written in `to`.
    while (from.peekItem() != ParcelItem::None) {
        if (status_t status = copyParcelItem(from, to); status != STATUS_OK)
            return status;
    }
    return STATUS_OK;
}

}  // namespace platform
