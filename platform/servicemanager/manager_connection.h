// One connection of the manager, and the bounds every connection shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "channel.h"
#include "credentials.h"
#include "peer_ledger.h"
#include "platform/text.h"

namespace platform::manager {

// The manager's calls carry a name or two and at most one fd (ADD's connection);
// nothing legitimate comes near these.
constexpr size_t kMaxRequestBytes = 8u << 10;
constexpr size_t kMaxRequestFds = 1;
// Hand-overs waiting for a host are a few dozen bytes each; they are bounded by
// count (ManagerLimits::maxHandOversPerHost), this only by bytes as well.
constexpr size_t kMaxQueuedHandOverBytes = 64u << 10;
// The kernel's buffer for hand-overs in flight to one host, so one that does not
// read holds only a handful of them there too (the kernel doubles the value).
constexpr int kRegistrationSendBuffer = 4096;
constexpr uint64_t kFirstConnectionId = 16;
// Fds a client may leave unread (connections it asked for): a client waits for
// each reply before it asks again, so one that piles them up is refused more.
constexpr size_t kMaxUnreadClientFds = 4;
// Notices one watcher may have waiting beyond its first listing: some hundreds of
// changes. One that falls further behind is dropped.
constexpr size_t kWatcherBacklogBytes = 64u << 10;

struct ManagerConnection {
    enum class Kind { Client, Registration, Watcher };

    ManagerConnection(uint64_t connectionId, UniqueFd socket, const ChannelLimits& limits, Kind k,
                      const Credentials& credentials, PeerCharge peerCharge)
        : id(connectionId),
          channel(std::move(socket), limits),
          kind(k),
          peer(credentials),
          privileged(peerCharge.privileged()),
          ledger(std::move(peerCharge)) {}

    uint64_t id;
    Channel channel;
    Kind kind;
    // A client's own credentials; for a registration or a watcher, those of the client
    // that made it.
    Credentials peer;
    bool privileged;  // root, or a system user of the policy
    // A client's supplementary groups that the policy names (read when accepted).
    std::vector<uint32_t> groups;
    // A registration's interface name, handed out with every lookup so the reference
    // answers the interface query itself.
    String16 interfaceName;
    // A watcher's pattern, the output it may have held for it, and whether it fell
    // behind (then nothing more is sent until it has read all it was sent, and it
    // is sent the present names again).
    String16 pattern;
    size_t watchAllowance = 0;
    bool resyncing = false;
    uint32_t interest = 0;  // the epoll events asked for now
    // What the connection holds for its peer (output queued, or sent and unread),
    // charged to the peer's uid with a client's or watcher's place among its
    // connections; and whether the peer still makes progress.
    PeerLedger ledger;
    // A registration's hand-overs not yet read by its host, by the uid of the
    // client each was made for (forgotten once the host has read them all).
    std::unordered_map<uint32_t, size_t> handOversByUid;
};

inline std::string nameText(const String16& name) {
    return utf8Of(name).c_str();
}

}  // namespace platform::manager
