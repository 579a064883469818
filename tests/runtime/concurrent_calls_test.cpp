// Several threads calling at once: on their own references, on one shared
// reference, and past a client whose call is slow.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace runtime_test
