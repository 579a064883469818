// Fuzzes parcel rebuilding: the first byte picks how many fds (and of which kind:
// /dev/null, a dead socket, an 8-byte memory file sealed for good or against new
// writes only) come with the bytes;
// every item of the valid prefix is read back (lists and records whole), printed,
// and re-encoded, and a parcel accepted whole must re-encode to exactly its input.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>

#include "platform/ipc.h"

using namespace platform;

static struct Discard : TextOutput {
    void emit(const char*, size_t) override {}
} discard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<UniqueFd> fds;
    for (int i = 0, pair[2]; i < (data[0] & 7); ++i) {
        const bool other = (data[0] >> (3 + i % 5)) & 1;
        if (other && i % 2 == 1) {  // sealed for good, or as a writer's pool seals it
            fds.emplace_back(memfd_create("fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING));
            (void)!write(fds.back().get(), "8 bytes!", 8);
            const int writeSeal = i % 4 == 1 ? F_SEAL_WRITE : F_SEAL_FUTURE_WRITE;
            fcntl(fds.back().get(), F_ADD_SEALS, writeSeal | F_SEAL_SHRINK | F_SEAL_GROW);
            continue;
        }
        const bool socket = other && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0;
        fds.emplace_back(socket ? pair[0] : open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (socket)
            close(pair[1]);  // a dead peer: the parcel must not care
    }
    Parcel parcel, again;
    const status_t status = parcel.setData(data + 1, size - 1, std::move(fds));
    parcel.print(discard);
    while (parcel.peekItem() != ParcelItem::None && copyParcelItem(parcel, &again) == STATUS_OK) {
    }
    if (parcel.peekItem() != ParcelItem::None || again.dataSize() != parcel.validSize() ||
        memcmp(again.data(), data + 1, again.dataSize()) ||
        (status == STATUS_OK && parcel.validSize() != size - 1))
        abort();
    return 0;
}
