// The guide's programs, run as the guide runs them: a client started before its
// service waits for it, passes it a callback and is told when it goes; a watcher
// sees names come and go; a second instance of a service is refused its name; the
// key-value client stores, reads and is told of an absent value; a frame goes to a
// service that knows an older version of its record, with its pixels and an fd.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace orvex::test;

namespace {

std::string program(const std::string& name) {
    return std::string(ORVEX_GUIDE_BIN) + "/" + name;
}

// Waits until the file holds `text`.
bool shows(const std::string& path, const std::string& text) {
    return waitUntil([&] { return readFile(path).find(text) != std::string::npos; }, 10000);
}

ChildOptions loggedTo(const std::string& path) {
    ChildOptions options;
    options.stdoutPath = path;
    options.stderrPath = path;
    return options;
}

TEST(GuideExamples, AClientWaitsForTheCounterListensToItAndIsToldWhenItGoes) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    const std::string out = platform.directory() + "/client.out";
    Child client({program("counter-client")}, platform.env(), loggedTo(out));
    Child& service = platform.startHost({program("counter-service")});
    const std::string servicePid = std::to_string(service.pid());
    EXPECT_TRUE(shows(out, "listener: count is 5 (told by pid " + servicePid));
    EXPECT_TRUE(shows(out, "one-way)"));
    EXPECT_TRUE(shows(out, "added 5, count is 5; my pid is " + std::to_string(client.pid())));
    service.signal(SIGTERM);
    EXPECT_TRUE(shows(out, "the counter is gone")) << readFile(out);
    EXPECT_EQ(client.wait(10000), 0);
}

TEST(GuideExamples, WatchNamesSeesNamesComeAndGoAndEndsWithTheManager) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    Child& first = platform.startHost({program("hello-service"), "hello.first"});
    ASSERT_TRUE(platform.waitForService("hello.first"));
    const std::string out = platform.directory() + "/watch.out";
    Child watcher({program("watch-names"), "hello.*"}, platform.env(), loggedTo(out));
    EXPECT_TRUE(shows(out, "present hello.first\n"));
    platform.startHost({program("hello-service"), "hello.second"});
    EXPECT_TRUE(shows(out, "added hello.second\n"));
    first.signal(SIGTERM);
    EXPECT_TRUE(shows(out, "removed hello.first\n"));
    platform.killManager(SIGTERM);
    EXPECT_TRUE(shows(out, "the manager ended the watch")) << readFile(out);
    EXPECT_EQ(watcher.wait(10000), 0);
}

TEST(GuideExamples, ASecondInstanceIsToldTheNameIsTaken) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    platform.startHost({program("hello-service")});
    ASSERT_TRUE(platform.waitForService("hello"));
    RunResult second = runProcess({program("hello-service")}, platform.env(), 10000);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("cannot register hello"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("already exists"), std::string::npos) << second.err;
}

TEST(GuideExamples, TheKeyValueClientPutsAndGetsAndAnAbsentValueIsMinusOne) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    platform.startHost({program("kv-service")});
    ASSERT_TRUE(platform.waitForService("kv"));
    auto client = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{program("kv-client")};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult run = runProcess(argv, platform.env(), 10000);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    };
    EXPECT_EQ(client({"get", "color"}), "(absent)\n");
    EXPECT_EQ(client({"put", "color", "dark blue"}), "");
    EXPECT_EQ(client({"get", "color"}), "dark blue\n");
    EXPECT_EQ(runOrvexAt(platform.socketPath(), {"call", "kv", "1", "s16", "size"}).out,
              "Result: Parcel(i32 -1)\n");
    // Removing what is not there is the store's own error, not the platform's.
    RunResult removed = runOrvexAt(platform.socketPath(), {"call", "kv", "3", "s16", "size"});
    EXPECT_EQ(removed.err, "orvex: Call to kv failed: service error 1: no such key\n");
    EXPECT_EQ(removed.status, 30);
}

TEST(GuideExamples, FramesGoWithTheirPixelsAndAnFdToAnOlderReader) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    platform.startHost({program("frame-service")});
    RunResult client = runProcess({program("frame-client")}, platform.env(), 10000);
    EXPECT_EQ(client.out,
              "sum 2359296; the service said: frame 1024x768 (shared memory)\n"
              "sum 24; the service said: frame 4x2 (inline)\n");
    EXPECT_EQ(client.err, "");
    EXPECT_EQ(client.status, 0);
}

}  // namespace
