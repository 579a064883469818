// One connection served by an event loop: its socket, reader and bounded writer.
#include "channel.h"

namespace platform {

// The reader gets the per-message input bounds and the writer the output-queue bounds; the pause
// thresholds only feed backedUp().
Channel::Channel(UniqueFd fd, const ChannelLimits& limits)
    : mFd(std::move(fd)),
      mPauseQueuedBytes(limits.pauseQueuedBytes),
      mPauseQueuedFds(limits.pauseQueuedFds),
      mReader(limits.maxMessageBytes, limits.maxMessageFds),
      mWriter(limits.maxQueuedBytes, limits.maxQueuedFds) {}

status_t Channel::send(const wire::Header& header, Parcel data, std::vector<Parcel>* sent) {
    const status_t status = mWriter.send(mFd.get(), header, std::move(data), sent);
    // A would-block from the writer means the rest was queued for the socket, which counts as
    // success; wantsOutput() then reports it.
    return status == STATUS_WOULD_BLOCK ? STATUS_OK : status;
}

status_t Channel::flush(std::vector<Parcel>* sent) {
    // With nothing queued, no write is tried.
    if (mWriter.empty())
        return STATUS_OK;
    const status_t status = mWriter.flush(mFd.get(), sent);
    return status == STATUS_WOULD_BLOCK ? STATUS_OK : status;
}

}  // namespace platform
