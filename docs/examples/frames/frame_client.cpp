// frame-client: shows the frames service a 1024x768 frame and a 4x2 one.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// Version 2 of the interface: the frame has a label.
#include "frames.ovi.h"

using namespace platform;
using namespace example;

// One show() call: the frame, its pixels, and the write end of a pipe, whose read
// end gets the service's report.
status_t show(const FramesClient& frames, const Frame& frame, int64_t* sum, std::string* report) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return STATUS_NO_MEMORY;
    UniqueFd readEnd(ends[0]);
    const std::vector<uint8_t> pixels(
        static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height), 3);
    status_t status;
    {
        // The call sends a copy of the write end; ours closes here, so the read
        // below ends once the service has closed its own.
        UniqueFd writeEnd(ends[1]);
        status = frames.show(frame, pixels, writeEnd, sum);
    }
    char buffer[128];
    ssize_t got;
    while (status == STATUS_OK && (got = ::read(readEnd.get(), buffer, sizeof(buffer))) > 0)
        report->append(buffer, static_cast<size_t>(got));
    return status;
}

int main() {
    sp<ServiceManager> manager = defaultServiceManager();
    FramesClient frames(manager ? manager->waitForService(String16("frames"), 10000) : nullptr);
    if (!frames) {
        std::fprintf(stderr, "frame-client: no frames service within 10 s\n");
        return 1;
    }
    // The large frame's pixels go in shared memory, the small one's inline.
    for (const Frame& frame : {Frame{.width = 1024, .height = 768, .label = String16("test card")},
                               Frame{.width = 4, .height = 2, .label = String16("thumbnail")}}) {
        int64_t sum = 0;
        std::string report;
        if (status_t status = show(frames, frame, &sum, &report); status != STATUS_OK) {
            std::fprintf(stderr, "frame-client: %s\n", statusText(status));
            return 1;
        }
        std::printf("sum %lld; the service said: %s", static_cast<long long>(sum), report.c_str());
    }
    return 0;
}
