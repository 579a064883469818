// Death notices on remote references: told once when the host dies or the
// connection goes, on a loop thread, never after a cancel, at once on a reference
// already dead.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "remote_object.h"
#include "test_service.h"
#include "test_support.h"
#include "unix_socket.h"

namespace runtime_test {
namespace {

using namespace platform;
using namespace orvex::test;

class CountingNotice : public DeathNotice {
  public:
    void objectGone() override {
        onTestThread = std::this_thread::get_id() == testThread;
        ++count;
    }
    std::atomic<int> count{0};
    std::atomic<bool> onTestThread{false};
    const std::thread::id testThread = std::this_thread::get_id();
};

// Waits until the notice ran, then a little more to see that it does not run again.
bool ranOnce(const CountingNotice& notice) {
    return waitUntil([&] { return notice.count.load() > 0; }, 5000) &&
           !waitUntil([&] { return notice.count.load() > 1; }, 200) && !notice.onTestThread;
}

TEST(DeathNotice, KillingTheHostTellsEachNoticeOnceAndNotACancelledOne) {
    TempDir dir;
    const std::string path = dir.path("service");
    Child host([&] { return serveTestService(path); });
    sp<IObject> object = connectObject(path);
    ASSERT_NE(object, nullptr);
    auto told = sp<CountingNotice>::make();
    auto cancelled = sp<CountingNotice>::make();
    ASSERT_EQ(object->addDeathNotice(told), STATUS_OK);
    ASSERT_EQ(object->addDeathNotice(cancelled), STATUS_OK);
    ASSERT_EQ(object->cancelDeathNotice(cancelled), STATUS_OK);
    EXPECT_EQ(object->cancelDeathNotice(cancelled), STATUS_NAME_NOT_FOUND);

    ASSERT_TRUE(host.signal(SIGKILL));
    EXPECT_TRUE(ranOnce(*told));
    EXPECT_EQ(cancelled->count.load(), 0);
    EXPECT_EQ(object->cancelDeathNotice(told), STATUS_NAME_NOT_FOUND);  // it ran already

    // Asked for on a reference whose host is known to be gone: told at once.
    Parcel data;
    EXPECT_EQ(object->invoke(kCallCount, data, nullptr), STATUS_DEAD_OBJECT);
    auto late = sp<CountingNotice>::make();
    ASSERT_EQ(object->addDeathNotice(late), STATUS_OK);
    EXPECT_TRUE(ranOnce(*late));
}

TEST(DeathNotice, TheConnectionClosingOrFailingTellsTheNotice) {
    UniqueFd ours, theirs;
    ASSERT_EQ(makeSocketPair(&ours, &theirs), STATUS_OK);
    sp<IObject> object = adoptRemoteObject(std::move(ours));
    auto closed = sp<CountingNotice>::make();
    ASSERT_EQ(object->addDeathNotice(closed), STATUS_OK);
    theirs.reset();  // the peer hangs up; its process lives on
    EXPECT_TRUE(ranOnce(*closed));

    // A stream that cannot be framed kills the reference from our side.
    ASSERT_EQ(makeSocketPair(&ours, &theirs), STATUS_OK);
    object = adoptRemoteObject(std::move(ours));
    auto failed = sp<CountingNotice>::make();
    ASSERT_EQ(object->addDeathNotice(failed), STATUS_OK);
    const char garbage[64] = "not a frame";
    ASSERT_EQ(::send(theirs.get(), garbage, sizeof(garbage), 0),
              static_cast<ssize_t>(sizeof(garbage)));
    Parcel data;
    EXPECT_EQ(object->invoke(kCallCount, data, nullptr), STATUS_DEAD_OBJECT);
    EXPECT_TRUE(ranOnce(*failed));
}

TEST(DeathNotice, AnObjectInThisProcessHasNoDeathToTell) {
    sp<IObject> local = sp<TestService>::make();
    EXPECT_EQ(local->addDeathNotice(sp<CountingNotice>::make()), STATUS_BAD_VALUE);
}

}  // namespace
}  // namespace runtime_test
