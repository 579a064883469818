// frame-client: shows the frames service a 1024x768 frame and a 4x2 one.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <platform/ipc.h>

#include "frames.h"

using namespace platform;

// One kShow call: the record (version 2, with a label), the pixels, and the write
// end of a pipe, whose read end gets the service's report.
status_t show(IObject& frames, int32_t width, int32_t height, const std::vector<uint8_t>& pixels,
              int64_t* sum, std::string* report) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return STATUS_NO_MEMORY;
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    Parcel data, reply;
    status_t status = data.writeInterfaceToken(String16(kFramesInterface));
    for (status_t step : {data.beginRecord(), data.writeInt32(width), data.writeInt32(height),
                          data.writeString16(String16("test card")), data.endRecord(),
                          data.writeByteArray(pixels.data(), pixels.size()),
                          data.writeFileDescriptor(std::move(writeEnd))}) {
        status = status != STATUS_OK ? status : step;
    }
    if (status == STATUS_OK)
        status = frames.invoke(kShow, data, &reply);
    if (status == STATUS_OK)
        status = reply.readInt64(sum);
    data.clear();  // closes our copy of the write end, so the read below ends
    char buffer[128];
    ssize_t got;
    while (status == STATUS_OK && (got = ::read(readEnd.get(), buffer, sizeof(buffer))) > 0)
        report->append(buffer, static_cast<size_t>(got));
    return status;
}

int main() {
    sp<ServiceManager> manager = defaultServiceManager();
    sp<IObject> frames = manager ? manager->waitForService(String16("frames"), 10000) : nullptr;
    if (!frames) {
        std::fprintf(stderr, "frame-client: no frames service within 10 s\n");
        return 1;
    }
    for (int32_t height : {768, 2}) {
        const int32_t width = height == 2 ? 4 : 1024;
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 3);
        int64_t sum = 0;
        std::string report;
        if (status_t status = show(*frames, width, height, pixels, &sum, &report);
            status != STATUS_OK) {
            std::fprintf(stderr, "frame-client: %s\n", statusText(status));
            return 1;
        }
        std::printf("sum %lld; the service said: %s", static_cast<long long>(sum), report.c_str());
    }
    return 0;
}
