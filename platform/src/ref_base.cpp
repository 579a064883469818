// RefBase's weak link: how a weak reference learns that its object has gone.
//
// The link outlives the object while weak references hold it. promote() takes a
// strong reference under the link's lock, and only while the count is above 0;
// destroy() clears the link's object under the same lock before deleting it. A
// count that reached 0 never rises again, so an object being destroyed is never
// handed out.
#include <mutex>

#include "platform/text.h"

namespace platform {

class RefBase::WeakLink {
  public:
    explicit WeakLink(const RefBase* object) : mObject(object) {}

    std::mutex lock;
    const RefBase* mObject;  // null once the object is gone; guarded by lock
    // The weak references, and one for the object while it lives.
    std::atomic<int32_t> refs{1};
};

RefBase::~RefBase() = default;

RefBase::WeakLink* RefBase::acquireWeakLink() const {
    WeakLink* link = mWeakLink.load(std::memory_order_acquire);
    if (link == nullptr) {
        auto* fresh = new WeakLink(this);
        if (mWeakLink.compare_exchange_strong(link, fresh, std::memory_order_acq_rel))
            link = fresh;
        else
            delete fresh;  // another thread made it first: `link` is theirs
    }
    link->refs.fetch_add(1, std::memory_order_relaxed);
    return link;
}

void RefBase::releaseWeakLink(WeakLink* link) {
    if (link->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete link;
}

const RefBase* RefBase::promoteWeakLink(WeakLink* link) {
    std::lock_guard<std::mutex> guard(link->lock);
    if (link->mObject == nullptr || !link->mObject->tryIncStrong())
        return nullptr;
    return link->mObject;
}

bool RefBase::tryIncStrong() const {
    int32_t count = mStrong.load(std::memory_order_relaxed);
    while (count > 0) {
        if (mStrong.compare_exchange_weak(count, count + 1, std::memory_order_acquire))
            return true;
    }
    return false;
}

void RefBase::destroy() const {
    if (WeakLink* link = mWeakLink.load(std::memory_order_acquire)) {
        {
            std::lock_guard<std::mutex> guard(link->lock);
            link->mObject = nullptr;
        }
        releaseWeakLink(link);
    }
    delete this;
}

}  // namespace platform
