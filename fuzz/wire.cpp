// Feeds the message reader a byte stream in chunks, with fds attached to some of
// them, the way a hostile peer could split it. Each control byte picks the next
// chunk's size and whether fds (or a truncation) come with it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "wire.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wire::MessageReader reader(4096);
    size_t at = 0;
    while (at < size) {
        uint8_t control = data[at++];
        size_t want = 0;
        uint8_t* into = reader.buffer(&want);
        size_t chunk = (control & 0x1f) + 1;
        if (chunk > want)
            chunk = want;
        if (chunk > size - at)
            chunk = size - at;
        if (chunk == 0)
            break;
        std::memcpy(into, data + at, chunk);
        at += chunk;
        std::vector<UniqueFd> fds;
        for (int i = 0; i < ((control >> 5) & 3); ++i) {
            fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        if (reader.commit(chunk, std::move(fds), (control & 0x80) != 0) != STATUS_OK)
            break;
        // A read-ahead may hold several messages: take every one that is complete.
        while (reader.hasMessage()) {
            wire::Message message = reader.take();
            if (message.status != STATUS_OK && message.status != STATUS_TOO_LARGE &&
                message.status != STATUS_BAD_VALUE) {
                std::abort();
            }
            if (message.status != STATUS_OK && message.data.dataSize() != 0)
                std::abort();
            if (message.data.validSize() > message.data.dataSize())
                std::abort();
        }
        if (reader.error() != STATUS_OK)
            break;  // buffered bytes did not frame: the connection would be dropped
    }
    return 0;
}
