// One connection served by an event loop: its socket, reader and bounded writer.
#include "channel.h"

namespace platform {

Channel::Channel(UniqueFd fd, size_t maxMessageBytes, size_t maxQueuedBytes)
    : mFd(std::move(fd)), mReader(maxMessageBytes), mWriter(maxQueuedBytes) {}

status_t Channel::send(const wire::Header& header, Parcel data, std::vector<Parcel>* sent) {
    const status_t status = mWriter.send(mFd.get(), header, std::move(data), sent);
    return status == STATUS_WOULD_BLOCK ? STATUS_OK : status;
}

status_t Channel::flush(std::vector<Parcel>* sent) {
    if (mWriter.empty())
        return STATUS_OK;
    const status_t status = mWriter.flush(mFd.get(), sent);
    return status == STATUS_WOULD_BLOCK ? STATUS_OK : status;
}

}  // namespace platform
