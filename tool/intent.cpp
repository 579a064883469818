// The intent record writer and the key=value word parser behind it.
//
// The words are split on spans of the command-line words rather than with strtok_r
// itself, so argv stays as it was given: a word that ends the record is printed
// later by the call command exactly as the user typed it. The record's fields keep
// views into argv; they live only while the words are read and the items written.
#include "intent.h"

#include <cstdlib>
#include <string>

namespace orvex {

using platform::Parcel;
using platform::status_t;
using platform::String16;

bool splitKeyValueWord(std::string_view word, std::string_view* key,
                       std::optional<std::string_view>* value) {
    size_t keyStart = word.find_first_not_of('=');
    if (keyStart == std::string_view::npos)
        return false;
    size_t keyEnd = word.find('=', keyStart);
    if (keyEnd == std::string_view::npos)
        keyEnd = word.size();
    *key = word.substr(keyStart, keyEnd - keyStart);
    size_t valueStart = word.find_first_not_of('=', keyEnd);
    if (valueStart == std::string_view::npos) {
        *value = std::nullopt;
        return true;
    }
    size_t valueEnd = word.find('=', valueStart);
    if (valueEnd == std::string_view::npos)
        valueEnd = word.size();
    *value = word.substr(valueStart, valueEnd - valueStart);
    return true;
}

std::vector<std::string_view> splitCategories(std::string_view list) {
    std::vector<std::string_view> entries;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos)
            end = list.size();
        if (end > start)
            entries.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

status_t writeStringOrNull(Parcel& parcel, std::optional<std::string_view> text) {
    if (!text)
        return parcel.writeInt32(-1);
    return parcel.writeString16(String16(text->data(), text->size()));
}

// atoi of a view that is not 0-terminated (a value ends at '=' inside its word).
static int atoiOf(std::optional<std::string_view> text) {
    if (!text)
        return 0;
    return std::atoi(std::string(*text).c_str());
}

status_t writeIntentRecord(Parcel& parcel, int argc, char* const* argv, int* cursor) {
    std::optional<std::string_view> action;
    std::optional<std::string_view> data;
    std::optional<std::string_view> type;
    std::optional<std::string_view> component;
    int32_t launchFlags = 0;
    std::vector<std::string_view> categories;

    while (*cursor < argc) {
        std::string_view key;
        std::optional<std::string_view> value;
        if (!splitKeyValueWord(argv[*cursor], &key, &value))
            break;
        if (key == "action") {
            action = value;
        } else if (key == "data") {
            data = value;
        } else if (key == "type") {
            type = value;
        } else if (key == "launchFlags") {
            launchFlags = atoiOf(value);  // no value: 0
        } else if (key == "component") {
            component = value;
        } else if (key == "categories") {
            categories = value ? splitCategories(*value) : std::vector<std::string_view>();
        }
        ++*cursor;
    }

    status_t status = writeStringOrNull(parcel, action);
    if (status == platform::STATUS_OK)
        status = writeStringOrNull(parcel, data);
    if (status == platform::STATUS_OK)
        status = writeStringOrNull(parcel, type);
    if (status == platform::STATUS_OK)
        status = parcel.writeInt32(launchFlags);
    if (status == platform::STATUS_OK)
        status = writeStringOrNull(parcel, component);
    if (status == platform::STATUS_OK)
        status = parcel.writeInt32(static_cast<int32_t>(categories.size()));
    for (std::string_view category : categories) {
        if (status != platform::STATUS_OK)
            break;
        status = parcel.writeString16(String16(category.data(), category.size()));
    }
    if (status == platform::STATUS_OK)
        status = parcel.writeInt32(-1);
    return status;
}

}  // namespace orvex
