// The guide's programs, run as the guide runs them: a client started before its
// service waits for it, passes it a callback and is told when it goes; a watcher
// sees names come and go; a second instance of a service is refused its name; the
// hello service written by hand answers as the generated one; the key-value client
// stores, reads, removes and is told of an absent value and of the store's own
// error; a frame goes to a service built from an older version of its record, with
// its pixels and an fd.
#include <unistd.h>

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

TEST(GuideExamples, TheHandWrittenHelloAnswersAsTheGeneratedOne) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    platform.startHost({program("hello-service"), "hello"});
    platform.startHost({program("hello-by-hand"), "hello-by-hand"});
    const std::string greeting =
        "Result: Parcel(s16 \"Hello, world\", i32 " + std::to_string(getuid()) + ")\n";
    for (const std::string name : {"hello", "hello-by-hand"}) {
        ASSERT_TRUE(platform.waitForService(name));
        EXPECT_EQ(runOrvexAt(platform.socketPath(), {"call", name, "1", "s16", "world"}).out,
                  greeting)
            << name;
        RunResult unknown = runOrvexAt(platform.socketPath(), {"call", name, "2"});
        EXPECT_EQ(unknown.err, "orvex: Call to " + name + " failed: unknown call code\n");
        EXPECT_EQ(unknown.status, 30);
    }
}

TEST(GuideExamples, TheKeyValueClientPutsGetsAndRemovesAndAnAbsentValueIsMinusOne) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    platform.startHost({program("kv-service")});
    ASSERT_TRUE(platform.waitForService("kv"));
    auto client = [&](const std::vector<std::string>& args, int status = 0) {
        std::vector<std::string> argv{program("kv-client")};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult run = runProcess(argv, platform.env(), 10000);
        EXPECT_EQ(run.status, status) << run.err;
        return run.out + run.err;
    };
    EXPECT_EQ(client({"get", "color"}), "(absent)\n");
    EXPECT_EQ(client({"put", "color", "dark blue"}), "");
    EXPECT_EQ(client({"get", "color"}), "dark blue\n");
    EXPECT_EQ(client({"remove", "color"}), "");
    EXPECT_EQ(client({"remove", "color"}, 1), "kv-client: color holds no value\n");
    EXPECT_EQ(client({"get", "color"}), "(absent)\n");
    EXPECT_EQ(runOrvexAt(platform.socketPath(), {"call", "kv", "1", "s16", "size"}).out,
              "Result: Parcel(i32 -1)\n");
    // Removing what is not there is the store's own error, not the platform's.
    RunResult removed = runOrvexAt(platform.socketPath(), {"call", "kv", "3", "s16", "size"});
    EXPECT_EQ(removed.err, "orvex: Call to kv failed: service error 1: no such key\n");
    EXPECT_EQ(removed.status, 30);
}

TEST(GuideExamples, FramesGoWithTheirPixelsAndAnFdToAnOlderReader) {
    // The service's version of the definition is one the client's may follow, and
    // not the other way round: the newer one added a field.
    const std::string v1 = std::string(ORVEX_GUIDE_EXAMPLES) + "/frames/frames_v1.ovi";
    const std::string v2 = std::string(ORVEX_GUIDE_EXAMPLES) + "/frames/frames.ovi";
    EXPECT_EQ(runProcess({ORVEX_IFGEN, "--compatible", v1, v2}).status, 0);
    RunResult backwards = runProcess({ORVEX_IFGEN, "--compatible", v2, v1});
    EXPECT_NE(backwards.status, 0);
    EXPECT_NE(backwards.err.find("record Frame lost 'label'"), std::string::npos) << backwards.err;

    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    platform.startHost({program("frame-service")});
    RunResult client = runProcess({program("frame-client")}, platform.env(), 10000);
    EXPECT_EQ(client.out,
              "sum 2359296; the service said: frame 1024x768\n"
              "sum 24; the service said: frame 4x2\n");
    EXPECT_EQ(client.err, "");
    EXPECT_EQ(client.status, 0);
}

}  // namespace
