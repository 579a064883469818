// The intent record of `call`: key=value words written as a fixed sequence of items.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/ipc.h"

namespace orvex {

// Splits one key=value word as strtok_r splits on "=": the key is the first run of
// characters other than '=' (leading '=' skipped), the value the next such run,
// absent when there is none; anything after the value is ignored. Returns false,
// writing nothing, when the word has no key (it is empty or only '='). The views
// point into the word, which is left unchanged.
bool splitKeyValueWord(std::string_view word, std::string_view* key,
                       std::optional<std::string_view>* value);

// The value of a categories word split at commas, empty entries skipped.
std::vector<std::string_view> splitCategories(std::string_view list);

// A present text as a UTF-16 string, an absent one as the int32 -1.
platform::status_t writeStringOrNull(platform::Parcel& parcel,
                                     std::optional<std::string_view> text);

// Reads key=value words from argv[*cursor] on, until the words run out or one has
// no key (that word is left for the caller), and writes the record to `parcel`:
// action, data, type (string or null), launch flags (int32), component (string or
// null), the number of categories followed by each category (a string), int32 -1.
// Moves *cursor past the consumed words. Returns the first failing write's status
// (STATUS_TOO_LARGE when the parcel is full), else STATUS_OK.
platform::status_t writeIntentRecord(platform::Parcel& parcel, int argc, char* const* argv,
                                     int* cursor);

}  // namespace orvex
