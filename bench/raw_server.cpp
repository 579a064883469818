// The peer of orvex-bench-raw-round-trip: accepts connections on an AF_UNIX path
// and answers raw ping-pong requests on each, one connection at a time, until
// SIGTERM. Writes READY_FILE once it listens, so a script can wait for it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "raw_floor.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: orvex-bench-raw-server SOCKET READY_FILE\n", stderr);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof address.sun_path)
        return 2;
    std::strcpy(address.sun_path, argv[1]);
    ::unlink(argv[1]);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0) {
        std::perror("listen");
        return 1;
    }
    if (FILE* ready = std::fopen(argv[2], "w")) {
        std::fclose(ready);
    }
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            std::perror("accept");
            return 1;
        }
        bench::serveRawPeer(fd);
        ::close(fd);
    }
}
