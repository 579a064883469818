// Watching the registry through the real daemon: the names present, then each change
// in order; waiting for a name; a watcher that falls behind; and the lookups that say
// why they found nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "manager_codec.h"
#include "test_support.h"
#include "unix_socket.h"

using namespace platform;
using namespace orvex::test;

namespace {

// Each listener callback becomes one string in a single list. The mutex lets the test thread poll
// events() while callbacks append to it.
class Recorder : public RegistryListener {
  public:
    // Writes one "present" entry per name, so the starting snapshot and the later changes form one
    // sequence that can be compared in a single step.
    void namesPresent(const Vector<String16>& names) override {
        for (const std::string& name : toStrings(names))
            note("present " + name);
    }
    void nameAdded(const String16& name) override { note("added " + utf8(name)); }
    void nameRemoved(const String16& name) override { note("removed " + utf8(name)); }
    void watchEnded() override { note("ended"); }

    // Returns a copy taken under the lock, so the caller compares it without holding the lock.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mLock);
        return mEvents;
    }
    // Waits up to 5000 ms for at least count entries; extra entries would still pass, so the tests
    // compare the whole list afterwards.
    bool waitForCount(size_t count) {
        return waitUntil([&] { return events().size() >= count; }, 5000);
    }

  private:
    static std::string utf8(const String16& name) { return utf8Of(name).c_str(); }
    void note(const std::string& event) {
        std::lock_guard<std::mutex> lock(mLock);
        mEvents.push_back(event);
    }
    std::mutex mLock;
    std::vector<std::string> mEvents;
};

TEST(RegistryWatch, SeesTheNamesPresentThenEachChangeInOrderUntilCancelled) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    RawPeer registrar(platform.socketPath());
    UniqueFd one, two, other, twoAgain, three;
    ASSERT_EQ(registrar.add("w.one", &one), STATUS_OK);
    sp<ServiceManager> manager = platform.manager();
    ASSERT_NE(manager, nullptr);
    auto recorder = sp<Recorder>::make();
    // The watch starts after "w.one" is registered, so that name arrives as "present" and not as
    // "added".
    sp<RegistryWatch> watch = manager->watchNames(String16("w.*"), recorder);
    ASSERT_NE(watch, nullptr);

    ASSERT_EQ(registrar.add("w.two", &two), STATUS_OK);
    ASSERT_EQ(registrar.add("other", &other), STATUS_OK);  // does not match
    // Closing the host's end of the registration drops "w.one". The test waits for it to be gone
    // before replacing, so the order of events is fixed.
    one.reset();
    ASSERT_TRUE(platform.waitForServiceGone("w.one"));
    // Replacing a name is reported as a removal followed by an addition of the same name.
    ASSERT_EQ(registrar.add("w.two", &twoAgain, /*replace=*/true), STATUS_OK);
    const std::vector<std::string> expected = {"present w.one", "added w.two", "removed w.one",
                                               "removed w.two", "added w.two"};
    ASSERT_TRUE(recorder->waitForCount(expected.size()));
    EXPECT_EQ(recorder->events(), expected);

    watch->cancel();
    ASSERT_EQ(registrar.add("w.three", &three), STATUS_OK);
    // Once waitForService finds "w.three", the manager has processed that registration. The sleep
    // gives any late event time to arrive, yet the list stays as it was, with no "ended" entry
    // either.
    ASSERT_NE(manager->waitForService(String16("w.three"), 5000), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder->events(), expected);
    // A pattern with the star inside the name is refused with null.
    EXPECT_EQ(manager->watchNames(String16("bad*name"), recorder), nullptr);
}

TEST(RegistryWatch, WaitForServiceReturnsWhenTheNameComesAndNullAtItsTimeout) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    sp<ServiceManager> manager = platform.manager();
    ASSERT_NE(manager, nullptr);
    UniqueFd late;
    // `late` lives outside the thread, so the registration stays open until the test ends.
    std::thread registrar([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        RawPeer(platform.socketPath()).add("late", &late);
    });
    const auto start = std::chrono::steady_clock::now();
    sp<IObject> found = manager->waitForService(String16("late"), 5000);
    const auto waited = std::chrono::steady_clock::now() - start;
    registrar.join();
    EXPECT_NE(found, nullptr);
    // The registrar sleeps 200 ms before adding; a 150 ms floor leaves slack for scheduling.
    EXPECT_GE(waited, std::chrono::milliseconds(150));  // it did wait for the name

    const auto before = std::chrono::steady_clock::now();
    // An unregistered name returns null only after the full 300 ms, checked against a 250 ms
    // floor.
    EXPECT_EQ(manager->waitForService(String16("never"), 300), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
}

TEST(RegistryWatch, AWatcherThatFallsBehindIsToldThePresentNamesOnceItHasReadTheRest) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    ASSERT_TRUE(platform.listNames().empty());  // its spare pairs are made after a request
    const int baseline = settledFdCount(platform.managerPid());
    UniqueFd watched, watcherEnd;
    {
        RawPeer client(platform.socketPath());
        // The manager gets watcherEnd as the watch channel, and the test keeps `watched` to read
        // it later.
        ASSERT_EQ(makeSocketPair(&watched, &watcherEnd), STATUS_OK);
        Parcel data;
        ASSERT_EQ(manager_codec::writeWatchRequest(&data, String16("*"), std::move(watcherEnd)),
                  STATUS_OK);
        ASSERT_EQ(client.call(kManagerWatch, data), STATUS_OK);
        // Churn with long names while the watcher reads nothing.
        RawPeer registrar(platform.socketPath());
        // Each hostEnd closes at the end of its iteration, so every name is both added and
        // removed: 800 changes in all, with long names to fill the channel faster.
        for (int i = 0; i < 400; ++i) {
            UniqueFd hostEnd;
            ASSERT_EQ(registrar.add("churn." + std::string(110, 'x') + std::to_string(i), &hostEnd),
                      STATUS_OK);
        }
        ASSERT_TRUE(platform.waitForServiceGone("churn." + std::string(110, 'x') + "399"));
    }
    // Some of the changes, then, once it has read them, the names present now.
    RawPeer watcher(std::move(watched));
    wire::Message message;
    uint32_t first = 0, last = 0;
    size_t count = 0;
    // Reads until 2500 ms pass with no message, noting the code of the first and the last message
    // and counting them all.
    while (watcher.read(&message, 2500) == STATUS_OK) {
        last = message.header.code;
        first = count++ == 0 ? last : first;
    }
    EXPECT_EQ(first, kWatchNames);
    EXPECT_EQ(last, kWatchNames);
    // Fewer than 800 messages means changes were dropped while the watcher read nothing, and the
    // last message is the names present instead.
    EXPECT_LT(count, 800u);  // not every change: it fell behind
    watcher.close();
    int seen = 0;
    // Closing the watcher must return the manager's fd count to the settled baseline, and the
    // manager must still answer afterwards.
    EXPECT_TRUE(fdCountReturnsTo(platform.managerPid(), baseline, &seen))
        << seen << " vs " << baseline;
    EXPECT_TRUE(RawPeer(platform.socketPath()).answersQuery());
}

TEST(LookupStatus, EachFailureSaysWhy) {
    TempDir dir;
    sp<ServiceManager> manager;
    // With no socket at the path, the connect fails with STATUS_DEAD_OBJECT.
    EXPECT_EQ(connectServiceManager(dir.path("nothing").c_str(), 500, &manager),
              STATUS_DEAD_OBJECT);
    const std::string silent = dir.path("silent");
    UniqueFd listener;
    // A listening socket that nobody answers on gives STATUS_TIMED_OUT within 200 ms and leaves
    // manager null.
    ASSERT_EQ(listenUnix(silent, 4, -1, &listener), STATUS_OK);  // nobody answers
    EXPECT_EQ(connectServiceManager(silent.c_str(), 200, &manager), STATUS_TIMED_OUT);
    EXPECT_EQ(manager, nullptr);

    auto platform = std::make_unique<TestPlatform>();
    ASSERT_TRUE(platform->ready());
    ASSERT_EQ(connectServiceManager(platform->socketPath().c_str(), 2000, &manager), STATUS_OK);
    sp<IObject> found;
    // A missing name gives STATUS_NAME_NOT_FOUND from a lookup but STATUS_TIMED_OUT from a wait,
    // and found stays null.
    EXPECT_EQ(manager->findService(String16("svc.none"), &found), STATUS_NAME_NOT_FOUND);
    EXPECT_EQ(manager->waitForService(String16("svc.none"), 100, &found), STATUS_TIMED_OUT);
    EXPECT_EQ(found, nullptr);
    // Destroying the platform stops the manager, so later calls on the old reference give
    // STATUS_DEAD_OBJECT.
    platform.reset();  // the manager goes
    EXPECT_EQ(manager->findService(String16("svc.none"), &found), STATUS_DEAD_OBJECT);
    Vector<String16> names;
    EXPECT_EQ(manager->listServiceNames(&names), STATUS_DEAD_OBJECT);
}

}  // namespace
