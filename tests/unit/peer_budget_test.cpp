// Budgets per uid: connections with room kept for the privileged,
// and queued output where the heavy user gives way, not the bystander.
#include <gtest/gtest.h>

#include "peer_budget.h"

using namespace platform;

namespace {

BudgetLimits smallLimits() {
    BudgetLimits limits;
    limits.maxConnections = 32;  // two kept for the privileged
    limits.maxConnectionsPerUid = 20;
    limits.reservedConnections = 2;
    limits.maxQueuedBytesPerUid = 1000;
    limits.maxQueuedBytesTotal = 1500;
    limits.maxQueuedFdsPerUid = 100;
    limits.maxQueuedFdsTotal = 150;
    return limits;
}

TEST(PeerBudget, ConnectionsPerUidAndRoomKeptForThePrivileged) {
    PeerBudget budget(smallLimits());
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(budget.admitConnection(1000, false));
    EXPECT_FALSE(budget.admitConnection(1000, false));  // its own share
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(budget.admitConnection(1001, false));
    EXPECT_FALSE(budget.admitConnection(1002, false));  // the rest is root's
    EXPECT_TRUE(budget.admitConnection(0, true));
    EXPECT_TRUE(budget.admitConnection(0, true));
    EXPECT_FALSE(budget.admitConnection(0, true));  // the total holds for root too
    budget.releaseConnection(1001, false);
    EXPECT_TRUE(budget.admitConnection(1002, false));
}

TEST(PeerBudget, QueuedBytesDropTheHeavyUserNotTheBystander) {
    PeerBudget budget(smallLimits());
    budget.charge(1000, 900, 0);
    EXPECT_FALSE(budget.overBudget(1000, false));
    budget.charge(1001, 100, 0);
    budget.charge(1000, 200, 0);
    EXPECT_TRUE(budget.overBudget(1000, false));  // past its own 1000
    budget.charge(1000, -200, 0);
    budget.charge(1002, 600, 0);                   // the global 1500 is now past
    EXPECT_TRUE(budget.overBudget(1000, false));   // holds more than a quarter of a share
    EXPECT_FALSE(budget.overBudget(1001, false));  // holds little: not the one to go
    EXPECT_FALSE(budget.overBudget(1000, true));   // the privileged never are
    // Fds the same way, on their own count.
    budget.charge(1003, 0, 101);
    EXPECT_TRUE(budget.overBudget(1003, false));
}

}  // namespace
