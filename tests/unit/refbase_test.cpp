// sp<> and RefBase on one thread: an object lives exactly as long as its last
// reference, through copies, moves, conversions and null.
#include <utility>

#include <gtest/gtest.h>

#include "counted_object.h"

namespace platform {
namespace {

using testing::CountedObject;
using testing::DerivedObject;

TEST(StrongReference, LastReleaseDeletesOnce) {
    std::atomic<int> deletions{0};
    {
        sp<CountedObject> first = sp<CountedObject>::make(&deletions, 5);
        // make returns the object with one strong reference.
        EXPECT_EQ(first->strongCount(), 1);
        {
            sp<CountedObject> second = first;
            EXPECT_EQ(first->strongCount(), 2);
            EXPECT_EQ(second->value(), 5);
        }
        EXPECT_EQ(first->strongCount(), 1);
        EXPECT_EQ(deletions.load(), 0);
    }
    // The object goes only when the last of its references leaves scope, and it is deleted exactly
    // once.
    EXPECT_EQ(deletions.load(), 1);
}

TEST(StrongReference, MovesTransferWithoutCounting) {
    std::atomic<int> deletions{0};
    sp<CountedObject> a = sp<CountedObject>::make(&deletions);
    CountedObject* raw = a.get();
    sp<CountedObject> b = std::move(a);
    // A moved-from sp is left null.
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b.get(), raw);
    // The count stays 1: a move takes over the reference rather than adding one.
    EXPECT_EQ(raw->strongCount(), 1);
    sp<CountedObject> c;
    c = std::move(b);
    EXPECT_EQ(raw->strongCount(), 1);
    c = std::move(c);  // self-move keeps the object
    EXPECT_EQ(deletions.load(), 0);
    c = nullptr;
    EXPECT_EQ(deletions.load(), 1);
}

TEST(StrongReference, AssignmentReleasesTheOldObject) {
    std::atomic<int> deletions{0};
    sp<CountedObject> a = sp<CountedObject>::make(&deletions, 1);
    sp<CountedObject> b = sp<CountedObject>::make(&deletions, 2);
    // Assigning drops a's old object (value 1), which deletes it, and shares b's object.
    a = b;
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_EQ(a->value(), 2);
    EXPECT_EQ(b->strongCount(), 2);
    // Self-assignment must not drop the count to zero and delete the object.
    a = a;  // self-assignment keeps the object
    EXPECT_EQ(b->strongCount(), 2);
    a.clear();
    b.clear();
    EXPECT_EQ(deletions.load(), 2);
}

TEST(StrongReference, NullBehaves) {
    sp<CountedObject> none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none, nullptr);
    // Copying a null sp gives null without touching any count.
    sp<CountedObject> copy = none;
    EXPECT_EQ(copy.get(), nullptr);
    none.clear();
    sp<CountedObject> fromNull(nullptr);
    EXPECT_EQ(fromNull, none);
}

TEST(StrongReference, ConversionToBaseSharesTheCount) {
    std::atomic<int> deletions{0};
    sp<DerivedObject> derived = sp<DerivedObject>::make(&deletions);
    // A conversion to the base type adds to the same count.
    sp<CountedObject> base = derived;
    EXPECT_EQ(derived->strongCount(), 2);
    // The temporary is a copy (count 3); moving it into `moved` keeps the count at 3.
    sp<CountedObject> moved = sp<DerivedObject>(derived);
    EXPECT_EQ(derived->strongCount(), 3);
    derived.clear();
    base.clear();
    // `moved` still holds the object, so nothing is deleted yet.
    EXPECT_EQ(deletions.load(), 0);
    moved.clear();
    EXPECT_EQ(deletions.load(), 1);
}

TEST(StrongReference, ReleaseHandsOverTheReference) {
    std::atomic<int> deletions{0};
    sp<CountedObject> a = sp<CountedObject>::make(&deletions);
    // release hands the raw pointer out with its count unchanged; the caller now owes the
    // decStrong below.
    CountedObject* raw = a.release();
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(raw->strongCount(), 1);
    EXPECT_EQ(deletions.load(), 0);
    raw->decStrong();
    EXPECT_EQ(deletions.load(), 1);
}

TEST(WeakReference, PromotesWhileAliveAndNeverAfter) {
    std::atomic<int> deletions{0};
    sp<CountedObject> strong = sp<CountedObject>::make(&deletions, 3);
    wp<CountedObject> weak = strong;
    wp<CountedObject> copy = weak;
    // The two weak references leave the strong count at 1.
    EXPECT_EQ(strong->strongCount(), 1);  // weak references do not count
    sp<CountedObject> promoted = copy.promote();
    ASSERT_NE(promoted, nullptr);
    EXPECT_EQ(promoted->value(), 3);
    strong.clear();
    EXPECT_EQ(deletions.load(), 0);  // the promoted reference keeps it
    promoted.clear();
    EXPECT_EQ(deletions.load(), 1);
    // Once the object is deleted, no weak reference can promote, and a default wp never does.
    EXPECT_EQ(weak.promote(), nullptr);
    EXPECT_EQ(copy.promote(), nullptr);
    EXPECT_EQ(wp<CountedObject>().promote(), nullptr);
}

TEST(VectorOfStrings, OwnsItsElements) {
    Vector<String16> names;
    EXPECT_TRUE(names.empty());
    names.push_back(String16("a"));
    names.push_back(String16("b"));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], String16("b"));
    // The copy holds its own strings, so clearing `names` leaves it whole.
    Vector<String16> copy = names;
    names.clear();
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0], String16("a"));
}

}  // namespace
}  // namespace platform
