// kv-client: reads or sets one value of the kv service.
//   kv-client get KEY
//   kv-client put KEY VALUE
#include <cstdio>
#include <cstring>
#include <string>

#include <platform/ipc.h>

#include "key_value.h"

using namespace platform;

int main(int argc, char** argv) {
    const bool put = argc == 4 && std::strcmp(argv[1], "put") == 0;
    if (!put && (argc != 3 || std::strcmp(argv[1], "get") != 0)) {
        std::fprintf(stderr, "usage: kv-client get KEY | kv-client put KEY VALUE\n");
        return 2;
    }
    sp<ServiceManager> manager = defaultServiceManager();
    if (!manager) {
        std::fprintf(stderr, "kv-client: no service manager at %s\n", serviceManagerPath());
        return 1;
    }
    // The object registered under the name now, or null: findService does not wait.
    sp<IObject> store = manager->findService(String16("kv"));
    if (!store) {
        std::fprintf(stderr, "kv-client: no service is registered as kv\n");
        return 1;
    }
    Parcel data;
    Parcel reply;
    status_t status = data.writeInterfaceToken(String16(kKeyValueInterface));
    if (status == STATUS_OK)
        status = data.writeString16(String16(argv[2]));
    if (status == STATUS_OK && put)
        status = data.writeString16(String16(argv[3]));
    if (status == STATUS_OK)
        status = store->invoke(put ? kPut : kGet, data, &reply);
    String16 value;
    bool absent = false;
    if (status == STATUS_OK && !put)
        status = reply.readString16OrNull(&value, &absent);  // a string, or the i32 -1
    if (status != STATUS_OK) {
        std::fprintf(stderr, "kv-client: %s\n", statusText(status));
        return 1;
    }
    if (!put) {
        const String8 utf8 = utf8Of(value);  // a String8: c_str() and size()
        const std::string text(utf8.c_str(), utf8.size());
        std::printf("%s\n", absent ? "(absent)" : text.c_str());
    }
    return 0;
}
