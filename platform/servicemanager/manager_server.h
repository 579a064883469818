// The servicemanager's event loop: the listening socket, every connection, the calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "channel.h"
#include "hand_overs.h"
#include "name_policy.h"
#include "options.h"
#include "peer_ledger.h"
#include "platform/host.h"
#include "platform/ipc.h"
#include "platform/unique_fd.h"
#include "process_watches.h"
#include "registry.h"
#include "watchers.h"

namespace platform::manager {

struct ManagerConnection;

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
    using Connection = ManagerConnection;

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
    // Serves `fd` as the registration connection of `registrant` under `id`.
    status_t adoptRegistration(uint64_t id, UniqueFd fd, const Credentials& registrant,
                               bool privileged, String16 interfaceName);
    // Tells a replaced registration's host so, then drops the connection.
    void retire(uint64_t id);
    // Whether a registration's host is gone (hung up, or its process ended).
    bool holderGone(const Connection& registration) const;

    // A watched process ended: what it held goes.
    void processExited(int32_t pid);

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
    Watchers mWatchers;
    ProcessWatches mProcesses;  // of registrants and watchers
    // Closed connections whose peers have not read what they were sent: kept, shut
    // down, and charged to the peer's uid, until read (the kernel holds it until then).
    LingeringSockets mLingering;
    HandOvers mHandOvers;
};

}  // namespace platform::manager
