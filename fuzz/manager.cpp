// Drives the manager's event loop in-process with two clients (uid 0 and uid 1000)
// on socketpairs. Each message of the input is an op byte (bits 0-1 find, list, add
// or raw; bit 2 the client; bit 3 one-way; bit 4 a non-socket as the registration;
// bit 5 no interface token; bit 6 replace; bit 7 on a find: a connect naming the
// generation the last lookup gave, plus one with bit 6; on an add: a watch with the
// name as its pattern), a length byte, then that many name units (raw: that many
// parcel bytes, sent with the op byte as the code). Requests with a token are
// written with the manager codec, as the client library writes them. Every answer
// must frame and be a reply, a FIND, CONNECT or LIST answered with success must
// decode with the codec, and no fd may be left open once the manager is gone.
#include <dirent.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cstdlib>
#include <vector>

#include "manager_codec.h"
#include "manager_server.h"
#include "platform/manager_protocol.h"

using namespace platform;

static int openFds() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr)
        ++count;
    if (dir != nullptr)
        closedir(dir);
    return count;
}

// The codes of the calls sent, by call id.
static std::vector<uint32_t> sentCodes;
// The generation of the last registration a lookup gave.
static uint64_t lastGeneration;

// A successful FIND or LIST reply must decode as the client library decodes it.
static void checkReply(wire::Message reply) {
    if (reply.header.kind != wire::kKindReply)
        std::abort();
    if (reply.status != STATUS_OK || reply.header.code != STATUS_OK)
        return;
    if (reply.header.callId >= sentCodes.size())
        std::abort();  // a reply to no call
    const uint32_t code = sentCodes[reply.header.callId];
    manager_codec::FindReply found;
    Vector<String16> names;
    UniqueFd connection;
    if ((code == kManagerFind && manager_codec::readFindReply(reply.data, &found) != STATUS_OK) ||
        (code == kManagerConnect &&
         manager_codec::readConnectReply(reply.data, &connection) != STATUS_OK) ||
        (code == kManagerList && manager_codec::readListReply(reply.data, &names) != STATUS_OK))
        std::abort();
    if (found.generation)
        lastGeneration = *found.generation;
}

static void drain(int fd, wire::MessageReader* reader) {
    status_t status;
    while ((status = wire::readOnce(fd, reader)) == STATUS_OK) {
        // One read may bring several replies.
        while (reader->hasMessage())
            checkReply(reader->take());
        if (reader->error() != STATUS_OK)
            std::abort();
    }
    if (status != STATUS_WOULD_BLOCK)
        std::abort();  // the manager never drops a client here
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
    const int before = openFds();
    {
        // Names under "a" are root's, the rest anyone's: both decisions are made.
        static const manager::NamePolicy kPolicy = [] {
            manager::NamePolicy policy;
            std::string error;
            if (!manager::NamePolicy::parse("register * anyone\nregister a* user:0\n", "fuzz",
                                            &policy, &error))
                std::abort();
            return policy;
        }();
        manager::ManagerServer server(manager::ManagerLimits{}, kPolicy);
        std::string error;
        if (!server.init(UniqueFd(eventfd(0, EFD_CLOEXEC)), &error))
            std::abort();
        UniqueFd client[2], registrations[32];
        wire::MessageReader readers[2];
        for (uint32_t c = 0; c < 2; ++c) {
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
                std::abort();
            client[c].reset(ends[0]);
            if (!server.adoptClient(UniqueFd(ends[1]),
                                    {static_cast<int32_t>(100 + c), c * 1000, c * 1000}))
                std::abort();
        }
        sentCodes.clear();
        lastGeneration = 0;
        for (size_t at = 0, n = 0; at + 2 <= size; ++n) {
            const uint8_t op = in[at], kind = op & 3, who = (op >> 2) & 1;
            const bool connect = kind == 0 && (op & 0x80);
            const bool watch = kind == 2 && (op & 0x80);
            const uint32_t code = kind == 3 ? op
                                  : connect ? kManagerConnect
                                  : watch   ? kManagerWatch
                                            : kind + 1u;
            size_t length = in[at + 1];
            at += 2;
            Parcel data;
            if (kind == 3) {
                length = length < size - at ? length : size - at;
                (void)data.setData(in + at, length);
                at += length;
            } else {
                String16 name;
                for (; kind != 1 && length > 0 && at + 2 <= size; --length, at += 2)
                    name.append(static_cast<char16_t>(in[at] | in[at + 1] << 8));
                UniqueFd registration;
                if (kind == 2) {
                    int ends[2] = {-1, -1};
                    if (op & 0x10)
                        ends[0] = eventfd(0, EFD_CLOEXEC);
                    else if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                        std::abort();
                    registrations[n % 32].reset(ends[1]);
                    registration.reset(ends[0]);
                }
                if (!(op & 0x20)) {
                    if (connect)
                        (void)manager_codec::writeConnectRequest(&data, name,
                                                                 lastGeneration + (op >> 6 & 1));
                    else if (kind == 0)
                        (void)manager_codec::writeFindRequest(&data, name);
                    else if (kind == 1)
                        (void)manager_codec::writeListRequest(&data);
                    else if (watch)
                        (void)manager_codec::writeWatchRequest(&data, name,
                                                               std::move(registration));
                    else
                        (void)manager_codec::writeAddRequest(&data, name, std::move(registration),
                                                             String16("fuzz.IObject"), op & 0x40);
                } else if (kind != 1) {
                    // No token, which the codec always writes first: the rest by hand.
                    (void)data.writeString16(name);
                    if (kind == 2)
                        (void)data.writeObjectFd(std::move(registration));
                }
            }
            sentCodes.push_back(code);
            wire::Header header{wire::kKindCall,          code, (op & 8) ? FLAG_ONEWAY : 0u,
                                static_cast<uint32_t>(n), 0,    0};
            if (wire::sendMessage(client[who].get(), header, data, monotonicMs() + 1000) !=
                STATUS_OK)
                std::abort();
            while (server.serveOnce(0) > 0)
                drain(client[who].get(), &readers[who]);
            drain(client[who].get(), &readers[who]);
        }
    }
    if (openFds() != before)
        std::abort();
    return 0;
}
