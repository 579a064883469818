// kv-client: reads, sets or removes one value of the kv service.
//   kv-client get KEY
//   kv-client put KEY VALUE
//   kv-client remove KEY
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "key_value.ovi.h"

using namespace platform;
using namespace example;

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (argc != (command == "put" ? 4 : 3) ||
        (command != "get" && command != "put" && command != "remove")) {
        std::fprintf(stderr, "usage: kv-client get KEY | put KEY VALUE | remove KEY\n");
        return 2;
    }
    sp<ServiceManager> manager = defaultServiceManager();
    if (!manager) {
        std::fprintf(stderr, "kv-client: no service manager at %s\n", serviceManagerPath());
        return 1;
    }
    // The object registered under the name now, or null: findService does not wait.
    KeyValueClient store(manager->findService(String16("kv")));
    if (!store) {
        std::fprintf(stderr, "kv-client: no service is registered as kv\n");
        return 1;
    }
    const String16 key(argv[2]);
    std::optional<String16> value;
    ServiceError error;  // the store's own error, when the call fails with one
    status_t status = command == "get"   ? store.get(key, &value)
                      : command == "put" ? store.put(key, String16(argv[3]))
                                         : store.remove(key, {.error = &error});
    if (status == STATUS_SERVICE_ERROR && error.code == IKeyValue::NO_SUCH_KEY) {
        std::fprintf(stderr, "kv-client: %s holds no value\n", argv[2]);
        return 1;
    }
    if (status != STATUS_OK) {
        std::fprintf(stderr, "kv-client: %s\n", statusText(status));
        return 1;
    }
    if (command == "get") {
        const String8 utf8 = utf8Of(value.value_or(String16()));  // a String8: c_str() and size()
        const std::string text(utf8.c_str(), utf8.size());
        std::printf("%s\n", value ? text.c_str() : "(absent)");
    }
    return 0;
}
