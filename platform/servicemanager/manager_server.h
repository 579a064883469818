// The servicemanager's event loop: the listening socket, every connection, the calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "channel.h"
#include "name_policy.h"
#include "options.h"
#include "peer_ledger.h"
#include "platform/host.h"
#include "platform/ipc.h"
#include "platform/unique_fd.h"
#include "process_watches.h"
#include "registry.h"

namespace platform::manager {

class ManagerServer {
  public:
    // `policy` decides who may register which names, and who is privileged.
    ManagerServer(const ManagerLimits& limits, NamePolicy policy);
    ~ManagerServer();
    ManagerServer(const ManagerServer&) = delete;
    ManagerServer& operator=(const ManagerServer&) = delete;

    // Takes the listening socket (non-blocking); blocks SIGINT and SIGTERM and
    // watches them through a signalfd. False with *error when the loop cannot be set up.
    bool init(UniqueFd listener, std::string* error);

    // Serves until SIGINT or SIGTERM arrives. Single-threaded; never blocks on a peer.
    void run();

    // For driving the loop in-process (the fuzz target): serves one round of what is
    // ready within `timeoutMs` (-1: wait, or until the next timer). The number of
    // events served (0: none), or -1 when the loop cannot go on.
    int serveOnce(int timeoutMs);
    // Serves `fd` (consumed) as a client connection with `peer` as its identity,
    // under the same connection limits as an accepted one. False when refused.
    bool adoptClient(UniqueFd fd, const Credentials& peer);

  private:
    struct Connection;

    // The loop.
    void acceptConnections();
    void pauseAccepting();
    void resumeAccepting();
    void handleEvent(uint64_t id, uint32_t events);
    bool readFrom(Connection& connection);
    // Drops connections whose message or output has been stuck past its bound.
    void sweep(int64_t now);
    int nextTimeoutMs(int64_t now) const;
    // Queues a message and writes what the socket takes. False when the peer must be
    // dropped (past a bound, or gone).
    bool send(Connection& connection, const wire::Header& header, Parcel data,
              std::vector<Parcel>* sent = nullptr);
    // Whether `connection` stays after a send or flush with `status`: charges its
    // queued output to its uid, drops a peer past its budget, and sets its epoll
    // interest (a client with output waiting is not read: backpressure).
    bool settle(Connection& connection, status_t status);
    void closeConnection(uint64_t id, const char* reason);
    Connection* lookup(uint64_t id);

    // The calls (manager_calls.cpp).
    status_t dispatchCall(Connection& client, uint32_t code, Parcel& data, Parcel* reply);
    status_t find(Parcel& data, Parcel* reply);
    status_t connect(Connection& client, Parcel& data, Parcel* reply);
    status_t list(Parcel* reply);
    status_t add(Connection& client, Parcel& data);
    // The watchers (manager_watch.cpp): WATCH, and a change told to each watcher
    // whose pattern matches the name.
    status_t watch(Connection& client, Parcel& data);
    void notifyWatchers(uint32_t code, const String16& name);
    // Sends a watcher the names that match its pattern now (its first notice, and
    // again once it has caught up after falling behind) and sets its allowance.
    status_t sendPresentNames(Connection& watcher);
    // Serves `fd` as the registration connection of `registrant` under `id`.
    status_t adoptRegistration(uint64_t id, UniqueFd fd, const Credentials& registrant,
                               bool privileged, String16 interfaceName);
    // Whether `host` may be handed one more connection for `client`: its queue,
    // what its socket holds unread, and the share of it `client`'s uid may take.
    bool hostTakes(Connection& host, const Connection& client);
    // Tells a replaced registration's host so, then drops the connection.
    void retire(uint64_t id);
    // Whether a registration's host is gone (hung up, or its process ended).
    bool holderGone(const Connection& registration) const;

    // A watched process ended: what it held goes.
    void processExited(int32_t pid);

    // A connection pair for a lookup: a spare one, or a new one. False when out of fds.
    bool takePair(UniqueFd* hostEnd, UniqueFd* clientEnd);
    // Work left over from handling a message: closing what was handed over and
    // making spare pairs again.
    void afterMessage();

    ManagerLimits mLimits;
    NamePolicy mPolicy;
    ChannelLimits mClientLimits;
    ChannelLimits mRegistrationLimits;
    ChannelLimits mWatcherLimits;
    Registry mRegistry;
    PeerBudget mBudget;
    UniqueFd mEpoll;
    UniqueFd mListener;
    UniqueFd mSignals;
    bool mAccepting = true;
    bool mShortOfFds = false;  // an episode of failed accepts, logged once
    int64_t mResumeAcceptingMs = 0;
    int64_t mNextSweepMs = 0;
    uint64_t mNextId;
    bool mStopping = false;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> mConnections;
    std::set<uint64_t> mWatchers;  // ids of watcher connections, oldest first
    ProcessWatches mProcesses;     // of registrants and watchers
    // Closed connections whose peers have not read what they were sent: kept, shut
    // down, and charged to the peer's uid, until read (the kernel holds it until then).
    LingeringSockets mLingering;
    // Hand-overs already written, closed once the client's reply has gone too: the
    // close is then no longer between the two writes the client waits for.
    std::vector<Parcel> mSentHandOvers;
    // Socket pairs made ahead for lookups, after a reply has gone out, so a lookup
    // does not wait on making one.
    struct SparePair {
        UniqueFd hostEnd;
        UniqueFd clientEnd;
    };
    static constexpr size_t kSparePairs = 2;
    std::vector<SparePair> mSparePairs;
};

}  // namespace platform::manager
