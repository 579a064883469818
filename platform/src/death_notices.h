// The death notices of a remote reference, and what the objects layer needs of the
// host loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/host.h"

namespace platform {

// What the objects layer needs of the process's host loop: for death notices a
// watch on a connection's hang-up and work run on a loop thread; for a local object
// written into a parcel, a connection served for it. The hosting layer provides
// the process's one (processLoopServices(), defined beside the ServiceHost); it is
// asked for only when needed, so a reference that never asks starts no loop.
class LoopServices {
  public:
    virtual ~LoopServices() = default;
    // `onHangUp` runs once, on a loop thread, when `fd` hangs up or fails; the caller
    // keeps `fd` open until it unwatches it.
    [[nodiscard]] virtual status_t watchHangUp(int fd, std::function<void()> onHangUp,
                                               uint64_t* id) = 0;
    // True when the watch was still waiting: its function will not run.
    virtual bool unwatchHangUp(uint64_t id) = 0;
    // Runs `work` once on a loop thread, soon.
    [[nodiscard]] virtual status_t post(std::function<void()> work) = 0;
    // A socket pair whose one end the loop serves for `object`, charged to `caller`
    // (the caller of the call that hands the object out, when there is one); the
    // other end is *peer.
    [[nodiscard]] virtual status_t serveNewConnection(const sp<LocalObject>& object,
                                                      const CallerIdentity& caller,
                                                      UniqueFd* peer) = 0;
};
LoopServices& processLoopServices();

// The notices of one reference. The first one asked for puts the reference's
// connection in the host loop's epoll set for its hang-up alone, so calls cost what
// they did. The notices live in a small record shared with the loop's callbacks, not
// in the reference, so a notice running while the last reference goes touches
// nothing freed. Not thread-safe: used under the reference's lock.
class DeathWatch {
  public:
    DeathWatch() = default;
    // Out of the epoll set: destroy it before the connection closes.
    ~DeathWatch();
    DeathWatch(const DeathWatch&) = delete;
    DeathWatch& operator=(const DeathWatch&) = delete;

    // Adds `notice`, to run once when `connection` hangs up, or at once (on a loop
    // thread) when `connection` is -1: the reference is gone already. STATUS_OK, or
    // the loop's failure (the notice is then not kept).
    [[nodiscard]] status_t add(const sp<DeathNotice>& notice, int connection);
    // STATUS_OK when `notice` will not run; STATUS_NAME_NOT_FOUND when it ran
    // already (or is running) or was never added.
    [[nodiscard]] status_t withdraw(const sp<DeathNotice>& notice);
    // The connection failed and is about to close: the watch ends, and the notices
    // run on a loop thread.
    void connectionLost();

  private:
    struct Notices;
    std::shared_ptr<Notices> mNotices;  // made by the first add()
    uint64_t mWatch = 0;                // the loop's watch on the connection (0: none)
};

}  // namespace platform
