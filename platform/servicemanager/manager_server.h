// The servicemanager's event loop: the listening socket, every connection, the calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "channel.h"
#include "options.h"
#include "platform/host.h"
#include "platform/ipc.h"
#include "platform/unique_fd.h"
#include "registry.h"

namespace platform::manager {

class ManagerServer {
  public:
    explicit ManagerServer(const ManagerLimits& limits);
    ~ManagerServer();
    ManagerServer(const ManagerServer&) = delete;
    ManagerServer& operator=(const ManagerServer&) = delete;

    // Takes the listening socket (non-blocking); blocks SIGINT and SIGTERM and
    // watches them through a signalfd. False with *error when the loop cannot be set up.
    bool init(UniqueFd listener, std::string* error);

    // Serves until SIGINT or SIGTERM arrives. Single-threaded; never blocks on a peer.
    void run();

    // For driving the loop in-process (the fuzz target): serves one round of what is
    // ready within `timeoutMs` (-1: wait). The number of events served (0: none),
    // or -1 when the loop cannot go on.
    int serveOnce(int timeoutMs);
    // Serves `fd` (consumed) as a client connection with `peer` as its identity,
    // under the same connection limits as an accepted one. False when refused.
    bool adoptClient(UniqueFd fd, const CallerIdentity& peer);

  private:
    struct Connection;

    void acceptConnections();
    void handleEvent(uint64_t id, uint32_t events);
    bool readFrom(Connection& connection);
    status_t dispatchCall(Connection& client, uint32_t code, Parcel& data, Parcel* reply);
    status_t find(Connection& client, Parcel& data, Parcel* reply);
    status_t list(Parcel* reply);
    status_t add(Connection& client, Parcel& data);
    // Queues a message and writes what the socket takes. False when the peer must be
    // dropped (its queue is past the bound, or it is gone).
    bool send(Connection& connection, const wire::Header& header, Parcel data,
              std::vector<Parcel>* sent = nullptr);
    // Whether `connection` stays after a send with `status`; logs a peer that
    // stopped reading, and watches for output while some is queued.
    bool keepAfterSend(Connection& connection, status_t status);
    bool updateInterest(Connection& connection);
    void closeConnection(uint64_t id, const char* reason);
    Connection* lookup(uint64_t id);

    ManagerLimits mLimits;
    size_t mWriterBound;
    Registry mRegistry;
    UniqueFd mEpoll;
    UniqueFd mListener;
    UniqueFd mSignals;
    UniqueFd mReserveFd;  // given up for a moment to shed a connection when out of fds
    uint64_t mNextId;
    bool mStopping = false;
    size_t mClientCount = 0;
    std::unordered_map<uint32_t, size_t> mClientsByUid;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> mConnections;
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
    // A connection pair for a lookup: a spare one, or a new one. False when out of fds.
    bool takePair(UniqueFd* hostEnd, UniqueFd* clientEnd);
    // Work left over from handling a message: closing what was handed over and
    // making spare pairs again.
    void afterMessage();
};

}  // namespace platform::manager
