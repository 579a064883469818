// Client connections handed to hosts (see hand_overs.h).
#include "hand_overs.h"

#include <algorithm>

#include "manager_connection.h"
#include "unix_socket.h"

namespace platform::manager {

bool HandOvers::hostTakes(ManagerConnection& host, const ManagerConnection& client) const {
    // Hand-overs count from the moment they are made until the host has read them.
    if (host.channel.outputFds() > 0 && !host.channel.refreshInFlight() &&
        host.channel.queuedFds() == 0)
        host.handOversByUid.clear();
    if (host.channel.outputFds() >= mMaxPerHost || !host.ledger.charge().fdsFit(1))
        return false;
    // Privileged clients skip only the per-uid share; the host's total and its fd charge were
    // checked above.
    if (client.privileged)
        return true;
    auto it = host.handOversByUid.find(client.peer.uid);
    // With mMaxPerHost 10, one unprivileged uid may have 2 hand-overs counted; with 3 or fewer,
    // the share rounds up to 1.
    const size_t share = std::max<size_t>(1, mMaxPerHost / 4);
    return it == host.handOversByUid.end() || it->second < share;
}

void HandOvers::counted(ManagerConnection& host, const ManagerConnection& client) {
    ++host.handOversByUid[client.peer.uid];
}

bool HandOvers::takePair(UniqueFd* hostEnd, UniqueFd* clientEnd) {
    // Takes the newest spare; its ends are moved out before pop_back discards the emptied pair.
    if (!mSpares.empty()) {
        *hostEnd = std::move(mSpares.back().hostEnd);
        *clientEnd = std::move(mSpares.back().clientEnd);
        mSpares.pop_back();
        return true;
    }
    return makeSocketPair(hostEnd, clientEnd) == STATUS_OK;
}

void HandOvers::afterMessage(bool makeSpares) {
    // Dropping the parcels the host channel wrote is what closes those hand-overs.
    mSent.clear();
    // Stops at the first failed pair, keeping those already made.
    while (makeSpares && mSpares.size() < kSparePairs) {
        SparePair pair;
        if (makeSocketPair(&pair.hostEnd, &pair.clientEnd) != STATUS_OK)
            break;
        mSpares.push_back(std::move(pair));
    }
}

}  // namespace platform::manager
