// Test helper: a RefBase that counts its destructions.
#pragma once

#include <atomic>

#include "platform/text.h"

namespace platform::testing {

class CountedObject : public RefBase {
  public:
    // The counter is not owned: it must outlive every object that points to it.
    explicit CountedObject(std::atomic<int>* deletions, int value = 0)
        : mDeletions(deletions), mValue(value) {}
    // Each destruction adds one to the shared counter, so a test can check that an object was
    // freed exactly once.
    ~CountedObject() override { mDeletions->fetch_add(1); }
    int value() const { return mValue; }

  private:
    std::atomic<int>* mDeletions;
    int mValue;
};

// This is a derived type with the same constructors and no added behaviour.
class DerivedObject : public CountedObject {
  public:
    using CountedObject::CountedObject;
};

}  // namespace platform::testing
