// Fuzzes parcel rebuilding: the first byte picks how many fds (and of which kind)
// come with the bytes; every item of the valid prefix is read back, printed, and
// re-encoded, and a parcel accepted whole must re-encode to exactly its input.
#include <fcntl.h>
#include <sys/socket.h>
#include <cstdlib>
#include <cstring>

#include "platform/ipc.h"

using namespace platform;

static struct Discard : TextOutput {
    void emit(const char*, size_t) override {}
} discard;

static bool copyItem(Parcel& in, ParcelItem item, Parcel& out, int32_t v = 0, String16 s = {}) {
    UniqueFd fd;
    if (item == ParcelItem::Int32)
        return !in.readInt32(&v) && !out.writeInt32(v);
    if (item == ParcelItem::String16)
        return !in.readString16(&s) && !out.writeString16(s);
    if (item == ParcelItem::InterfaceToken)
        return !in.readInterfaceToken(&s) && !out.writeInterfaceToken(s);
    return !in.readObjectFd(&fd) && !out.writeObjectFd(std::move(fd));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<UniqueFd> fds;
    for (int i = 0, pair[2]; i < (data[0] & 7); ++i) {
        const bool socket = (data[0] >> (3 + i % 5)) & 1 &&
                            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0;
        fds.emplace_back(socket ? pair[0] : open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (socket)
            close(pair[1]);  // a dead peer: the parcel must not care
    }
    Parcel parcel, again;
    const status_t status = parcel.setData(data + 1, size - 1, std::move(fds));
    parcel.print(discard);
    while (parcel.peekItem() != ParcelItem::None && copyItem(parcel, parcel.peekItem(), again)) {
    }
    if (parcel.peekItem() != ParcelItem::None || again.dataSize() != parcel.validSize() ||
        memcmp(again.data(), data + 1, again.dataSize()) ||
        (status == STATUS_OK && parcel.validSize() != size - 1))
        abort();
    return 0;
}
