// A test service that writes down every call it receives and answers with its items.
//
// Usage: tool_recorder_host LOGFILE NAME. Registers NAME with the manager named by
// ORVEX_SERVICE_MANAGER and appends one line per call to LOGFILE before answering:
// "code=N Parcel(...)", the data parcel in printed form (token included), so a test
// can see exactly what orvex sent and whether it sent anything. The interface query
// is answered by the host library and not written down. Codes pick the answer:
//   below 100  the reply holds the same items as the call
//   100        the host exits without answering (the caller sees a dead object)
//   101        the call fails with STATUS_TIMED_OUT
//   102        the service answers its own error 2, "no such key"
//   other      the call fails with STATUS_UNKNOWN_CODE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/host.h"

namespace {

using namespace platform;

constexpr const char* kRecorderInterface = "orvex.test.IRecorder";

class StringOutput : public TextOutput {
  public:
    void emit(const char* text, size_t length) override { bytes.append(text, length); }
    std::string bytes;
};

class Recorder : public LocalObject {
  public:
    explicit Recorder(const char* logPath)
        : LocalObject(String16(kRecorderInterface)), mLogPath(logPath) {}

  protected:
    status_t onCall(uint32_t code, const Parcel& data, Parcel* reply,
                    const CallerIdentity&) override {
        StringOutput line;
        line.bytes = "code=" + std::to_string(code) + " ";
        data.print(line, 0);
        line.bytes += "\n";
        appendToLog(line.bytes);
        if (code == 100)
            _exit(0);
        if (code == 101)
            return STATUS_TIMED_OUT;
        if (code == 102)
            return writeServiceError(reply, 2, String16("no such key"));
        if (code > 100)
            return STATUS_UNKNOWN_CODE;
        return reply->setData(data.data(), data.dataSize());
    }

  private:
    void appendToLog(const std::string& text) {
        int fd = open(mLogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            _exit(3);
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(3);
        close(fd);
    }

    std::string mLogPath;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tool_recorder_host LOGFILE NAME\n");
        return 2;
    }
    sp<LocalObject> recorder = sp<LocalObject>(new Recorder(argv[1]));
    status_t status = ServiceHost::instance().addService(String16(argv[2]), recorder);
    if (status != STATUS_OK) {
        std::fprintf(stderr, "tool_recorder_host: cannot register %s: %s\n", argv[2],
                     statusText(status));
        return 1;
    }
    return ServiceHost::instance().run() == STATUS_OK ? 0 : 1;
}
