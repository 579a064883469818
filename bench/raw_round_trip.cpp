// One raw round trip over an AF_UNIX stream socket, as a whole process: connect to
// the raw server, send an empty request, read the empty reply, exit. The process
// floor for a command that makes one call.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "raw_floor.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: orvex-bench-raw-round-trip SOCKET\n", stderr);
        return 2;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof address.sun_path)
        return 2;
    std::strcpy(address.sun_path, argv[1]);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 1;
    }
    std::vector<uint8_t> buffer;
    bool ok = bench::rawRoundTrip(fd, 0, 0, &buffer);
    ::close(fd);
    if (!ok)
        return 1;
    std::fputs("round trip done\n", stdout);
    return 0;
}
