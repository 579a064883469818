// Several threads calling at once: on their own references, on one shared
// reference, past a client whose call is slow, and beside a client that calls
// without a pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "test_service.h"
#include "test_support.h"

namespace runtime_test {
namespace {

using namespace platform;
using namespace orvex::test;

constexpr int kThreads = 4;
constexpr int kCallsPerThread = 200;

// Echoes `value` and says whether exactly it came back.
bool echoes(IObject& object, int32_t value) {
    Parcel data;
    (void)data.writeInterfaceToken(String16(kTestInterface));
    (void)data.writeInt32(value);
    Parcel reply;
    int32_t back = 0;
    return object.invoke(kEcho, data, &reply) == STATUS_OK && reply.readInt32(&back) == STATUS_OK &&
           back == value && reply.peekItem() == ParcelItem::None;
}

class ConcurrentCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        mPath = mDir.path("service");
        const std::string path = mPath;
        mService = std::make_unique<Child>([path] { return serveTestService(path); });
        ASSERT_NE(connectObject(mPath), nullptr);
    }

    TempDir mDir;
    std::string mPath;
    std::unique_ptr<Child> mService;
};

TEST_F(ConcurrentCalls, ThreadsOnTheirOwnReferences) {
    std::vector<sp<IObject>> objects;
    for (int t = 0; t < kThreads; ++t) {
        objects.push_back(connectObject(mPath));
        ASSERT_NE(objects.back(), nullptr);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsPerThread; ++i) {
                if (!echoes(*objects[static_cast<size_t>(t)], t * 100000 + i))
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ConcurrentCalls, ThreadsSharingOneReferenceEachGetTheirOwnReply) {
    sp<IObject> shared = connectObject(mPath);
    ASSERT_NE(shared, nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsPerThread; ++i) {
                if (!echoes(*shared, t * 100000 + i))
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ConcurrentCalls, SlowCallDoesNotHoldUpOtherClients) {
    sp<IObject> slow = connectObject(mPath);
    sp<IObject> quick = connectObject(mPath);
    ASSERT_NE(slow, nullptr);
    ASSERT_NE(quick, nullptr);
    std::atomic<bool> slowDone{false};
    std::thread hanging([&] {
        Parcel data;
        (void)data.writeInterfaceToken(String16(kTestInterface));
        (void)data.writeInt32(5000);
        Parcel reply;
        EXPECT_EQ(slow->invoke(kHang, data, &reply), STATUS_OK);
        slowDone = true;
    });
    int answered = 0;
    for (int i = 0; i < 50; ++i)
        answered += echoes(*quick, i) ? 1 : 0;
    EXPECT_EQ(answered, 50);
    // Fifty quick calls were answered while a five-second call was still running.
    EXPECT_FALSE(slowDone.load());
    hanging.join();
}

// A loop thread stays with a connection while its calls keep coming, but only for a
// bounded turn: with one loop thread, a client calling without a pause still
// leaves another client its turns, and its own calls are each answered as sent.
TEST(OneLoopThread, ClientCallingWithoutPauseLeavesOthersTheirTurn) {
    TempDir dir;
    const std::string path = dir.path("service");
    Child service([path] { return serveTestService(path, -1, 1, 1); });
    sp<IObject> busy = connectObject(path);
    sp<IObject> other = connectObject(path);
    ASSERT_NE(busy, nullptr);
    ASSERT_NE(other, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> busyCalls{0};
    std::atomic<int> busyFailures{0};
    std::thread caller([&] {
        for (int32_t i = 0; !stop; ++i, ++busyCalls)
            busyFailures += echoes(*busy, i) ? 0 : 1;
    });
    while (busyCalls < 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int busyBefore = busyCalls;
    int answered = 0;
    for (int i = 0; i < 50; ++i)
        answered += echoes(*other, i) ? 1 : 0;
    EXPECT_GT(busyCalls, busyBefore);  // and the busy client had its turns meanwhile
    stop = true;
    caller.join();
    EXPECT_EQ(answered, 50);
    EXPECT_EQ(busyFailures, 0);
}

// While every loop thread is busy and callers wait, the pool grows, up to its
// bound: three clients calling without pause get the host one more loop thread
// than the one it started with, and no more.
TEST(LoopThreads, PoolGrowsWhileEveryThreadIsBusyUpToItsBound) {
    TempDir dir;
    const std::string path = dir.path("service");
    Child service([path] { return serveTestService(path, -1, 1, 2); });
    const std::string tasks = "/proc/" + std::to_string(service.pid()) + "/task";
    auto loopThreads = [&] {
        return std::count_if(std::filesystem::directory_iterator(tasks),
                             std::filesystem::directory_iterator(), [](const auto& task) {
                                 std::ifstream comm(task.path() / "comm");
                                 std::string name;
                                 std::getline(comm, name);
                                 return name == "orvex-loop";
                             });
    };
    std::vector<sp<IObject>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(connectObject(path));
    ASSERT_TRUE(std::all_of(clients.begin(), clients.end(), [](auto& c) { return c != nullptr; }));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (auto& client : clients) {
        callers.emplace_back([&, client] {
            for (int32_t i = 0; !stop; ++i)
                failures += echoes(*client, i) ? 0 : 1;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto during = loopThreads();
    stop = true;
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(during, 2);
}

}  // namespace
}  // namespace runtime_test
