// sp<> and wp<> across threads: many threads copying and dropping references to one
// object delete it exactly once, after the last release; a promotion racing the last
// release gets the object whole or nothing. Run under the thread sanitizer.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "counted_object.h"

namespace platform {
namespace {

using testing::CountedObject;

TEST(StrongReferenceThreads, ManyThreadsCopyingOneReference) {
    std::atomic<int> deletions{0};
    sp<CountedObject> shared = sp<CountedObject>::make(&deletions, 11);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared, &go] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 20000; ++i) {
                sp<CountedObject> copy = shared;
                sp<CountedObject> moved = std::move(copy);
                if (moved->value() != 11)
                    std::abort();
            }
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(deletions.load(), 0);
    EXPECT_EQ(shared->strongCount(), 1);
    shared.clear();
    EXPECT_EQ(deletions.load(), 1);
}

TEST(StrongReferenceThreads, LastReleaseOnAnyThreadDeletesOnce) {
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> deletions{0};
        std::vector<std::thread> threads;
        {
            sp<CountedObject> object = sp<CountedObject>::make(&deletions);
            for (int t = 0; t < 4; ++t) {
                // Each thread owns its own copy and drops it at a different moment.
                threads.emplace_back([copy = object, t]() mutable {
                    for (int i = 0; i < t * 100; ++i)
                        std::this_thread::yield();
                    copy.clear();
                });
            }
        }
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(deletions.load(), 1) << "round " << round;
    }
}

TEST(WeakReferenceThreads, PromotionRacingTheLastReleaseGetsAllOrNothing) {
    for (int round = 0; round < 2000; ++round) {
        std::atomic<int> deletions{0};
        sp<CountedObject> strong = sp<CountedObject>::make(&deletions, 9);
        wp<CountedObject> weak = strong;
        std::thread promoter([&weak] {
            if (sp<CountedObject> got = weak.promote(); got && got->value() != 9)
                std::abort();
        });
        strong.clear();
        promoter.join();
        ASSERT_EQ(deletions.load(), 1);
        ASSERT_EQ(weak.promote(), nullptr);
    }
}

}  // namespace
}  // namespace platform
