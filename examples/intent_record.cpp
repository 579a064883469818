// Decoding the intent record that `orvex call ... intent key=value...` writes.
#include "intent_record.h"

namespace demo {

using namespace platform;

namespace {

// Any read failure is reported as STATUS_BAD_VALUE. A null item clears *out, and text is moved
// into it.
status_t readOptionalString(const Parcel& parcel, std::optional<String16>* out) {
    String16 text;
    bool isNull = false;
    if (parcel.readString16OrNull(&text, &isNull) != STATUS_OK)
        return STATUS_BAD_VALUE;
    if (isNull) {
        out->reset();
    } else {
        *out = std::move(text);
    }
    return STATUS_OK;
}

}  // namespace

// The fields fill a local record, and *out is assigned only at the end, so every failure leaves
// *out untouched.
status_t readIntentRecord(const Parcel& parcel, IntentRecord* out) {
    IntentRecord record;
    int32_t count = 0;
    int32_t end = 0;
    // The items must come in exactly this order. The first failed read stops the chain.
    if (readOptionalString(parcel, &record.action) != STATUS_OK ||
        readOptionalString(parcel, &record.data) != STATUS_OK ||
        readOptionalString(parcel, &record.type) != STATUS_OK ||
        parcel.readInt32(&record.launchFlags) != STATUS_OK ||
        readOptionalString(parcel, &record.component) != STATUS_OK ||
        parcel.readInt32(&count) != STATUS_OK) {
        return STATUS_BAD_VALUE;
    }
    // The count is checked before the reserve, so a count of -1 or 65 is rejected before any
    // memory is set aside.
    if (count < 0 || count > kIntentMaxCategories)
        return STATUS_BAD_VALUE;
    record.categories.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        String16 category;
        if (parcel.readString16(&category) != STATUS_OK)
            return STATUS_BAD_VALUE;
        record.categories.push_back(std::move(category));
    }
    // After the N categories, only the i32 -1 may come.
    if (parcel.readInt32(&end) != STATUS_OK || end != -1)
        return STATUS_BAD_VALUE;
    // Nothing may follow the terminator. There must be no next item, and the valid size must equal
    // the data size.
    if (parcel.peekItem() != ParcelItem::None || parcel.validSize() != parcel.dataSize()) {
        return STATUS_BAD_VALUE;
    }
    *out = std::move(record);
    return STATUS_OK;
}

}  // namespace demo
