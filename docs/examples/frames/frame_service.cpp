// frame-service: sums the pixels of the frames it is shown and reports on an fd.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <platform/host.h>
#include <platform/ipc.h>

#include "frames.h"

using namespace platform;

class FrameService : public LocalObject {
  public:
    FrameService() : LocalObject(String16(kFramesInterface)) {}

  protected:
    status_t onCall(uint32_t code, const Parcel& data, Parcel* reply,
                    const CallerIdentity&) override {
        if (code != kShow)
            return STATUS_UNKNOWN_CODE;
        // This service is version 1: it reads width and height, and leaveGroup()
        // skips the label (and anything else a newer client added).
        ParcelGroup frame;
        int32_t width = 0, height = 0;
        status_t status = data.enterRecord(&frame);
        if (status == STATUS_OK)
            status = data.readInt32(&width);
        if (status == STATUS_OK)
            status = data.readInt32(&height);
        if (status != STATUS_OK)
            return status;
        data.leaveGroup(frame);
        // Large pixels come in a sealed memory file: mapped read-only, not copied.
        ByteArray pixels;
        UniqueFd report;  // ours once read; closed when it goes out of scope
        if ((status = data.readByteArray(&pixels)) != STATUS_OK ||
            (status = data.takeFileDescriptor(&report)) != STATUS_OK)
            return status;
        if (pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
            return STATUS_BAD_VALUE;
        int64_t sum = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
            sum += pixels.data()[i];
        const std::string line = "frame " + std::to_string(width) + "x" + std::to_string(height) +
                                 (pixels.isShared() ? " (shared memory)\n" : " (inline)\n");
        if (::write(report.get(), line.data(), line.size()) < 0)
            return STATUS_BAD_VALUE;
        return reply->writeInt64(sum);
    }
};

int main() {
    ServiceHost& host = ServiceHost::instance();
    status_t status = host.addService(String16("frames"), sp<FrameService>::make());
    if (status != STATUS_OK) {
        std::fprintf(stderr, "frame-service: cannot register: %s\n", statusText(status));
        return 1;
    }
    return host.run() == STATUS_OK ? 0 : 1;
}
