// A client for the fault scenarios that runs under another uid: registers names or
// holds connections on the manager, and reports each outcome on stdout.
//
// Usage: fault_uid_client SOCKET add NAME...   one line "NAME STATUS" per name
//        fault_uid_client SOCKET connect N     one line "served K" (of N held open)
// Then it keeps everything open until killed, so the test sees the quota in use.
#include <unistd.h>

#include <sys/socket.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fault_support.h"
#include "platform/manager_protocol.h"

using namespace platform;
using namespace orvex::test::faults;

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const std::string socket = argv[1];
    std::vector<UniqueFd> held;
    if (std::strcmp(argv[2], "add") == 0) {
        UniqueFd manager = connectUnix(socket);
        for (int i = 3; i < argc; ++i) {
            int ends[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                return 1;
            held.emplace_back(ends[0]);
            Parcel data = managerData(argv[i]);
            (void)data.writeObjectFd(UniqueFd(ends[1]));
            status_t status =
                manager ? callRaw(manager.get(), kManagerAdd, data) : STATUS_DEAD_OBJECT;
            std::printf("%s %d\n", argv[i], status);
            std::fflush(stdout);
        }
        held.push_back(std::move(manager));
    } else if (std::strcmp(argv[2], "connect") == 0) {
        int served = 0;
        for (int i = 0, n = std::atoi(argv[3]); i < n; ++i) {
            UniqueFd fd = connectUnix(socket);
            if (fd && callRaw(fd.get(), INTERFACE_QUERY_CODE, Parcel(), nullptr, 1000) == STATUS_OK)
                ++served;
            held.push_back(std::move(fd));
        }
        std::printf("served %d\n", served);
        std::fflush(stdout);
    } else {
        return 2;
    }
    for (;;)
        ::pause();
}
