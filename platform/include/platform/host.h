// Writing services: local objects and the process's host loop.
//
// A service is a LocalObject subclass with an interface name and a call handler.
// The process's ServiceHost serves every connection to its objects: connections
// the service manager hands over for clients that looked a name up, and
// connections made when an object is written into a parcel. Calls run on a small
// worker pool, so one slow call does not hold up other clients.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ipc.h"

namespace platform {

// Who is calling: the process that sent this very call, as the kernel reported it
// for the call's own bytes (SO_PASSCRED), whatever path the connection took (a
// lookup, an object in a parcel, a connection handed on). It cannot be forged by an
// unprivileged process. A callback (an object a client passed to a service) sees
// the service. Unknown (pid -1, uid and gid (uint32_t)-1) only for bytes the kernel
// could not attribute; in-process calls give this process's own identity.
struct CallerIdentity {
    int32_t pid = -1;
    uint32_t uid = static_cast<uint32_t>(-1);
    uint32_t gid = static_cast<uint32_t>(-1);
};

class LocalObject : public IObject {
  public:
    explicit LocalObject(const String16& interfaceName);

    const String16& interfaceName() const { return mInterfaceName; }

    // Calls in this process go straight to dispatch(), with this process's identity.
    [[nodiscard]] status_t invoke(uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags = 0) final;
    [[nodiscard]] status_t openConnection(UniqueFd* out) final;
    bool isRemote() const final { return false; }

    // Runs one call: answers INTERFACE_QUERY_CODE itself, and kDescribeCode with
    // describe(); other reserved codes give STATUS_UNKNOWN_CODE; otherwise, when
    // wantsInterfaceToken(), reads the token
    // and fails with STATUS_BAD_INTERFACE (handler not run) unless it names this
    // interface; then runs onCall(), or onOneWayCall() when `flags` has FLAG_ONEWAY,
    // with the read position after the token.
    [[nodiscard]] status_t dispatch(uint32_t code, const Parcel& data, Parcel* reply,
                                    const CallerIdentity& caller, uint32_t flags);

  protected:
    // The handler of one call. Returns STATUS_OK with *reply filled, or a failure,
    // which the caller receives as invoke()'s status (the reply is then not sent).
    // STATUS_UNKNOWN_CODE for codes it does not know. May run on any worker thread,
    // several calls at once (from different clients).
    [[nodiscard]] virtual status_t onCall(uint32_t code, const Parcel& data, Parcel* reply,
                                          const CallerIdentity& caller) = 0;
    // The handler of a call sent one-way (FLAG_ONEWAY): nobody waits for it, so it
    // has no reply and its status goes nowhere (dropped without a word). The
    // default runs onCall() with a reply that is dropped; an object whose calls
    // must all be one-way, or that does less when nobody waits, overrides it.
    [[nodiscard]] virtual status_t onOneWayCall(uint32_t code, const Parcel& data,
                                                const CallerIdentity& caller);
    // Whether calls must start with this object's interface token (default yes).
    virtual bool wantsInterfaceToken() const { return true; }
    // Answers kDescribeCode (platform/interface.h), which needs no token: a
    // service generated from a definition writes the definition's text. The
    // default, for hand-written objects, is STATUS_UNKNOWN_CODE.
    [[nodiscard]] virtual status_t describe(Parcel* reply) const {
        (void)reply;
        return STATUS_UNKNOWN_CODE;
    }

  private:
    String16 mInterfaceName;
};

// The bounds of HostOptions' fields.
constexpr int kHostMaxWorkerThreads = 64;
constexpr int64_t kHostMaxSweepIntervalMs = 60000;

struct HostOptions {
    int workerThreads = 4;  // loop threads at start, 1 .. kHostMaxWorkerThreads
    // Most loop threads, so most calls served at once. While every thread is busy
    // and more callers wait, the loop adds threads up to this, so that a caller
    // that keeps calling keeps a thread to itself instead of taking turns (they
    // stay until the loop stops). 0: twice workerThreads, at most
    // kHostMaxWorkerThreads; otherwise workerThreads .. kHostMaxWorkerThreads.
    int maxWorkerThreads = 0;
    // A caller that leaves a message unfinished (it may hold fds, even the caller's
    // own connection) or its replies unread this long is dropped.
    int64_t peerTimeoutMs = 10000;
    // How often stuck callers are looked for, and idle connections' charges for
    // replies their callers have read by now are brought up to date
    // (1 .. kHostMaxSweepIntervalMs).
    int64_t sweepIntervalMs = 1000;
};

// The process's host loop: one per process. Its threads start with the first of:
// start() or run(); addService() or listen(); a local object written into a parcel
// (its connection needs serving); a death notice asked for; watchNames() or
// waitForService(); watchProcessExit(). They run until the process ends or stop().
class ServiceHost {
  public:
    static ServiceHost& instance();

    // Sets the options, before the loop starts (see above). STATUS_OK;
    // STATUS_BAD_VALUE for a field out of its bounds; STATUS_WRONG_STATE once the
    // loop has started, when they could no longer take effect (nothing changes).
    [[nodiscard]] status_t configure(const HostOptions& options);

    // Registers `object` under `name` with the service manager at
    // serviceManagerPath(), and registers it again whenever the manager goes away
    // and comes back (retrying with a capped backoff). Starts the loop in the
    // background if it is not running. Returns the first registration's status:
    // STATUS_ALREADY_EXISTS when another registration holds the name, unless
    // `replace` asks to take it over (allowed to the uid that holds it, and to root;
    // the host that held it is told and gives it up).
    [[nodiscard]] status_t addService(const String16& name, const sp<LocalObject>& object,
                                      bool replace = false);

    // Serves `object` on a listening socket at `path` (for a process that stands in
    // for the manager, as tests do). The socket is removed when the loop stops.
    [[nodiscard]] status_t listen(const char* path, const sp<LocalObject>& object);

    // Starts the loop and its workers on background threads (idempotent).
    [[nodiscard]] status_t start();
    // Runs until stop(), SIGINT or SIGTERM; returns STATUS_OK after a clean stop.
    [[nodiscard]] status_t run();
    // Asks the loop to stop; safe from any thread and from a signal handler.
    void stop();

    // Runs `onExit` once, on a loop thread, when process `pid` ends (for instance
    // the caller that handed in a listener: what it handed in goes with it, even when
    // the listener's connection leads somewhere that never hangs up). Starts the loop
    // if needed. STATUS_OK with *id for cancelProcessWatch(); STATUS_DEAD_OBJECT when
    // the process is gone already; STATUS_UNKNOWN_CODE when the kernel cannot watch
    // processes (no pidfd_open, before Linux 5.3).
    [[nodiscard]] status_t watchProcessExit(int32_t pid, std::function<void()> onExit,
                                            uint64_t* id);
    // True when the watch was still waiting: `onExit` will not run.
    bool cancelProcessWatch(uint64_t id);

  private:
    ServiceHost();
};

}  // namespace platform
