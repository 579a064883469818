// The raw floor: a length-prefixed ping-pong over an AF_UNIX stream socket, with
// nothing of the platform in it. Every call figure is compared with this.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// A request is [u32 request bytes][u32 reply bytes][request bytes]; the reply is
// [u32 reply bytes][reply bytes]. Each direction goes out in one sendmsg, as a
// platform call does with its header and parcel.
constexpr size_t kRawMaxPayload = 4u << 20;

// Serves requests on `fd` until end of stream or an error. Returns 0 at a clean end.
// `workNs` > 0 stands for a service's own work: that long between reading a request
// and answering it, on the CPU.
int serveRawPeer(int fd, int64_t workNs = 0);

// One round trip on a connected socket. `buffer` is reused between calls and
// grows to the largest payload. Returns false on any failure.
bool rawRoundTrip(int fd, size_t requestBytes, size_t replyBytes, std::vector<uint8_t>* buffer);

// A raw peer in a forked child process, connected through a socketpair; kept on
// CPU $ORVEX_BENCH_PEER_CPU when that is set.
class RawPeer {
  public:
    // `sendBufferBytes` > 0 sets SO_SNDBUF on both ends, as the platform transport
    // does for a large message; 0 keeps the system's default.
    // `workNs`: the peer's work a request (see serveRawPeer()).
    explicit RawPeer(int sendBufferBytes = 0, int64_t workNs = 0);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool ok() const { return mFd >= 0; }
    int fd() const { return mFd; }
    pid_t pid() const { return mChild; }

  private:
    int mFd = -1;
    pid_t mChild = -1;
};

}  // namespace bench
