// Fuzzes the intent record writer: lines of the input are the words after "intent".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "intent.h"

using namespace platform;

// Aborting makes the fuzzer report the input as a crash.
static void require(bool condition) {
    if (!condition)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One empty word to start, a new one at each '\n', and 0 bytes dropped so each word is a whole
    // C string: "a\n\nb" gives "a", "", "b".
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            words.emplace_back();
        if (data[i] != '\n' && data[i] != 0)
            words.back().push_back(static_cast<char>(data[i]));
    }
    // Kept to check that the writer leaves every word unchanged.
    const std::vector<std::string> original = words;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    int argc = static_cast<int>(argv.size()), cursor = 0;
    Parcel parcel;
    // A refused word list is no failure.
    if (orvex::writeIntentRecord(parcel, argc, argv.data(), &cursor) != STATUS_OK)
        return 0;
    require(words == original && cursor >= 0 && cursor <= argc);
    std::string_view key;  // the word that stopped the record, if any, has no key
    std::optional<std::string_view> value;
    require(cursor == argc ||
            !orvex::splitKeyValueWord(argv[static_cast<size_t>(cursor)], &key, &value));
    // action, data, type, launch flags, component, the categories, -1.
    String16 text;
    bool isNull = false;
    int32_t number = 0, count = -1;
    // Items 0-2 and 4 are strings that may be null; item 3, the launch flags, is an i32.
    for (int item = 0; item < 5; ++item)
        require(item == 3 ? parcel.readInt32(&number) == STATUS_OK
                          : parcel.readString16OrNull(&text, &isNull) == STATUS_OK);
    // Then a non-negative count of non-empty category strings, the -1 mark, and nothing after it.
    require(parcel.readInt32(&count) == STATUS_OK && count >= 0);
    for (int32_t i = 0; i < count; ++i)
        require(parcel.readString16(&text) == STATUS_OK && !text.empty());
    require(parcel.readInt32(&number) == STATUS_OK && number == -1);
    require(parcel.peekItem() == ParcelItem::None);
    return 0;
}
