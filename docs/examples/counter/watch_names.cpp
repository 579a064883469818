// watch-names: prints the names matching a pattern ("*" for all), then each name
// as it comes and goes, until the manager ends the watch or SIGINT.
#include <cstdio>
#include <future>

#include <platform/host.h>
#include <platform/ipc.h>

using namespace platform;

class Printer : public RegistryListener {
  public:
    std::promise<void> ended;
    // Called with the names that already match the pattern, each printed as "present NAME".
    void namesPresent(const Vector<String16>& names) override {
        for (const String16& name : names)
            say("present", name);
    }
    void nameAdded(const String16& name) override { say("added", name); }
    void nameRemoved(const String16& name) override { say("removed", name); }
    void watchEnded() override { ended.set_value(); }

  private:
    // Flushing after each line lets a reader at the other end of a pipe see every event as it
    // happens.
    static void say(const char* what, const String16& name) {
        std::printf("%s %s\n", what, utf8Of(name).c_str());
        std::fflush(stdout);
    }
};

int main(int argc, char** argv) {
    sp<ServiceManager> manager = defaultServiceManager();
    if (!manager)
        return 1;
    auto printer = sp<Printer>::make();
    status_t status = STATUS_OK;
    // The pattern is the first argument, or "*" when none is given; on failure the watch is null
    // and status holds the reason.
    sp<RegistryWatch> watch =
        manager->watchNames(String16(argc > 1 ? argv[1] : "*"), printer, &status);
    if (!watch) {
        std::fprintf(stderr, "watch-names: %s\n", statusText(status));
        return 1;
    }
    // Blocks until watchEnded runs; name events keep arriving through the printer meanwhile.
    printer->ended.get_future().wait();
    std::fprintf(stderr, "watch-names: the manager ended the watch\n");
    return 0;
}
