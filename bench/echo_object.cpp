// The benchmark hosts' echo object.
#include "echo_object.h"

namespace bench {

using platform::Parcel;
using platform::ParcelItem;
using platform::status_t;

// Any other code is refused before the call is read, leaving the reply untouched.
status_t EchoObject::onCall(uint32_t code, const Parcel& data, Parcel* reply,
                            const platform::CallerIdentity&) {
    if (code != kEchoCode)
        return platform::STATUS_UNKNOWN_CODE;
    // Copies items one at a time in the call's order until peekItem reports None, so the reply
    // mirrors the call item for item; an empty call gets an empty reply and STATUS_OK.
    for (;;) {
        ParcelItem item = data.peekItem();
        status_t status = platform::STATUS_OK;
        if (item == ParcelItem::Int32) {
            int32_t value = 0;
            status = data.readInt32(&value);
            if (status == platform::STATUS_OK)
                status = reply->writeInt32(value);
        } else if (item == ParcelItem::String16) {
            platform::String16 text;
            status = data.readString16(&text);
            if (status == platform::STATUS_OK)
                status = reply->writeString16(text);
        } else if (item == ParcelItem::ByteArray) {
            // A shared array goes back as the same sealed file, an inline one copied.
            platform::ByteArray bytes;
            status = data.readByteArray(&bytes);
            if (status == platform::STATUS_OK)
                status = reply->writeByteArray(bytes);
        } else if (item == ParcelItem::None) {
            return platform::STATUS_OK;
        } else {
            // An item of any other type ends the call, and items echoed before it stay in the
            // reply.
            return platform::STATUS_BAD_TYPE;
        }
        // The first failed read or write ends the call with its status.
        if (status != platform::STATUS_OK)
            return status;
    }
}

}  // namespace bench
