// test_peer: what a test runs as another process, often under another uid.
//
//   test_peer SOCKET add NAME...         registers each name on one connection, one
//                                        line "NAME STATUS" per name; then holds the
//                                        registrations until killed
//   test_peer SOCKET list                one line per registered name; exit 1 when
//                                        the manager does not answer
//   test_peer SOCKET connect N           opens N connections, each asked the interface
//                                        query, one line "served K"; then holds them
//   test_peer SOCKET serve KIND:NAME...  a stand-in manager listing these names (see
//                                        stand_in_manager.h); in NAME, "%0" stands for
//                                        a 0x0000 unit, other text is UTF-8
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raw_peer.h"
#include "stand_in_manager.h"

using namespace platform;
using namespace orvex::test;

namespace {

String16 decodeName(const std::string& text) {
    String16 name;
    for (size_t start = 0;;) {
        size_t marker = text.find("%0", start);
        size_t end = marker == std::string::npos ? text.size() : marker;
        name.append(String16(text.data() + start, end - start));
        if (marker == std::string::npos)
            return name;
        name.append(u'\0');
        start = marker + 2;
    }
}

int serve(const char* socket, int count, char** entries) {
    std::vector<ScriptedName> scripted;
    for (int i = 0; i < count; ++i) {
        const char* colon = std::strchr(entries[i], ':');
        if (!colon) {
            std::fprintf(stderr, "test_peer: bad entry %s\n", entries[i]);
            return 2;
        }
        scripted.push_back({std::string(entries[i], static_cast<size_t>(colon - entries[i])),
                            decodeName(colon + 1)});
    }
    return serveStandInManager(socket, std::move(scripted));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: test_peer SOCKET add|list|connect|find|serve ...\n");
        return 2;
    }
    const std::string command = argv[2];
    if (command == "serve")
        return serve(argv[1], argc - 3, argv + 3);
    std::vector<RawPeer> held;
    if (command == "list") {
        RawPeer manager(argv[1]);
        status_t status = STATUS_OK;
        for (const std::string& name : manager.list(&status))
            std::printf("%s\n", name.c_str());
        return status == STATUS_OK ? 0 : 1;
    } else if (command == "add") {
        held.reserve(static_cast<size_t>(argc));  // `manager` stays where it is
        RawPeer& manager = held.emplace_back(argv[1]);
        for (int i = 3; i < argc; ++i) {
            UniqueFd hostEnd;
            std::printf("%s %d\n", argv[i], manager.add(argv[i], &hostEnd));
            std::fflush(stdout);
            held.emplace_back(std::move(hostEnd));
        }
    } else if (command == "connect" && argc == 4) {
        int served = 0;
        for (int i = 0; i < std::atoi(argv[3]); ++i)
            served += held.emplace_back(argv[1]).answersQuery(1000) ? 1 : 0;
        std::printf("served %d\n", served);
        std::fflush(stdout);
    } else if (command == "find" && argc == 5) {
        // N lookups of NAME, each connected, held: how many were handed a connection.
        RawPeer& manager = held.emplace_back(argv[1]);
        int found = 0;
        std::vector<UniqueFd> connections;
        for (int i = 0; i < std::atoi(argv[4]); ++i) {
            UniqueFd connection;
            found += manager.find(argv[3], &connection) == STATUS_OK ? 1 : 0;
            connections.push_back(std::move(connection));
        }
        std::printf("found %d\n", found);
        std::fflush(stdout);
        for (;;)
            pause();
    } else {
        return 2;
    }
    for (;;)
        pause();
}
