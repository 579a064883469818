// manager-probe: registers names or lists them, for tests that need another uid.
//
//   manager-probe SOCKET add NAME...   one line "NAME STATUS" per name, then holds
//                                      the registrations until killed
//   manager-probe SOCKET list          one line per registered name; exit 0
//                                      (1 when the manager did not answer)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "raw_client.h"

using namespace platform;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: manager-probe SOCKET add NAME... | list\n");
        return 2;
    }
    orvex::test::RawClient client(argv[1]);
    if (!client.connected()) {
        std::printf("connect-failed\n");
        return 1;
    }
    if (std::strcmp(argv[2], "list") == 0) {
        status_t status = STATUS_OK;
        for (const std::string& name : client.list(&status))
            std::printf("%s\n", name.c_str());
        return status == STATUS_OK ? 0 : 1;
    }
    if (std::strcmp(argv[2], "add") != 0)
        return 2;
    std::vector<UniqueFd> held;
    for (int i = 3; i < argc; ++i) {
        UniqueFd hostEnd;
        status_t status = client.add(argv[i], &hostEnd);
        std::printf("%s %d\n", argv[i], status);
        std::fflush(stdout);
        held.push_back(std::move(hostEnd));
    }
    for (;;)
        pause();
}
