// The death notices of a remote reference.
#include "death_notices.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

// Each loop callback holds this record by its own shared_ptr, so it stays alive while a fire() is
// pending, even after the DeathWatch is gone.
struct DeathWatch::Notices {
    std::mutex lock;
    std::vector<sp<DeathNotice>> waiting;

    // Runs every waiting notice once; those added later wait for the next fire().
    void fire() {
        std::vector<sp<DeathNotice>> due;
        {
            std::lock_guard<std::mutex> guard(lock);
            // The swap empties the list under the lock, so a later withdraw() reports
            // STATUS_NAME_NOT_FOUND. The notices run after the lock is released, so one of them
            // may call add() or withdraw() without deadlock.
            due.swap(waiting);
        }
        for (const auto& notice : due)
            notice->objectGone();
    }
};

DeathWatch::~DeathWatch() {
    if (mWatch != 0)
        (void)processLoopServices().unwatchHangUp(mWatch);
}

status_t DeathWatch::add(const sp<DeathNotice>& notice, int connection) {
    if (!mNotices)
        mNotices = std::make_shared<Notices>();
    {
        std::lock_guard<std::mutex> guard(mNotices->lock);
        mNotices->waiting.push_back(notice);
    }
    status_t status = STATUS_OK;
    // With connection -1, every waiting notice fires soon. Otherwise only the first add() installs
    // the watch, and later notices join the list that its callback empties.
    if (connection < 0)
        status = processLoopServices().post([notices = mNotices] { notices->fire(); });
    else if (mWatch == 0)
        status = processLoopServices().watchHangUp(
            connection, [notices = mNotices] { notices->fire(); }, &mWatch);
    // If the post or the watch fails, the notice just pushed is taken out again, so nothing is
    // kept.
    if (status != STATUS_OK)
        (void)withdraw(notice);
    return status;
}

status_t DeathWatch::withdraw(const sp<DeathNotice>& notice) {
    if (!mNotices)
        return STATUS_NAME_NOT_FOUND;
    std::lock_guard<std::mutex> guard(mNotices->lock);
    auto& waiting = mNotices->waiting;
    auto it = std::find(waiting.begin(), waiting.end(), notice);
    if (it == waiting.end())
        return STATUS_NAME_NOT_FOUND;
    waiting.erase(it);
    return STATUS_OK;
}

void DeathWatch::connectionLost() {
    // The watch is dropped first. If its callback fired already, the swap in fire() leaves this
    // posted fire() an empty list, so no notice runs twice.
    if (mWatch != 0) {
        (void)processLoopServices().unwatchHangUp(mWatch);
        mWatch = 0;
    }
    if (mNotices)
        (void)processLoopServices().post([notices = mNotices] { notices->fire(); });
}

}  // namespace platform
