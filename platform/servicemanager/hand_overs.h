// Client connections handed to hosts: the pairs made for them, the hand-overs
// written and not yet closed, and how many one host may have waiting.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/ipc.h"
#include "platform/unique_fd.h"

namespace platform::manager {

struct ManagerConnection;

class HandOvers {
  public:
    // `maxPerHost`: hand-overs one host may have made for it and not read yet.
    explicit HandOvers(size_t maxPerHost) : mMaxPerHost(maxPerHost) {}

    // Whether `host` may be handed one more connection for `client`: what is
    // waiting for it (queued here, or unread in its socket, whatever size it gave
    // that), its uid's fd share, and the quarter of its queue one uid may take, so
    // other uids still reach a host that one uid floods.
    bool hostTakes(ManagerConnection& host, const ManagerConnection& client) const;
    // Counts a hand-over sent to `host` for `client`.
    static void counted(ManagerConnection& host, const ManagerConnection& client);

    // A connection pair for a lookup: a spare one, or a new one. False when out of fds.
    bool takePair(UniqueFd* hostEnd, UniqueFd* clientEnd);
    // Where a host's channel puts the hand-overs it has written: they are closed
    // by afterMessage(), once the client's reply has gone too, so the close is not
    // between the two writes the client waits for.
    std::vector<Parcel>* sent() { return &mSent; }
    // After a message: closes the hand-overs sent, and makes spare pairs again
    // unless fds are short (`makeSpares` false).
    void afterMessage(bool makeSpares);

  private:
    struct SparePair {
        UniqueFd hostEnd;
        UniqueFd clientEnd;
    };
    // Four fds at most, made after a reply has gone out so a lookup does not wait
    // on making one.
    static constexpr size_t kSparePairs = 2;

    size_t mMaxPerHost;
    std::vector<Parcel> mSent;
    std::vector<SparePair> mSpares;
};

}  // namespace platform::manager
