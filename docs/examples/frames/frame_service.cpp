// frame-service: sums the pixels of the frames it is shown and reports on an fd.
#include <unistd.h>

#include <cstdio>
#include <string>

// Version 1 of the interface: the frame has no label yet.
#include "frames_v1.ovi.h"

using namespace platform;
using namespace example;

class Frames : public FramesService {
  protected:
    // A newer client's frame arrives too: the generated reader took the width and
    // height and skipped the label it does not know.
    status_t show(const Frame& frame, const std::vector<uint8_t>& pixels, UniqueFd report,
                  int64_t* sum, ServiceCall&) override {
        if (frame.width < 0 || frame.height < 0 ||
            pixels.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height))
            return STATUS_BAD_VALUE;
        *sum = 0;
        for (uint8_t pixel : pixels)
            *sum += pixel;
        const std::string line =
            "frame " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + "\n";
        // The report fd is ours: it closes when `report` goes out of scope.
        if (::write(report.get(), line.data(), line.size()) < 0)
            return STATUS_BAD_VALUE;
        return STATUS_OK;
    }
};

int main() {
    ServiceHost& host = ServiceHost::instance();
    status_t status = host.addService(String16("frames"), sp<Frames>::make());
    if (status != STATUS_OK) {
        std::fprintf(stderr, "frame-service: cannot register: %s\n", statusText(status));
        return 1;
    }
    return host.run() == STATUS_OK ? 0 : 1;
}
