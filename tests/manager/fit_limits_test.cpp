// The manager's limits cut to what its fd limit can hold.
#include <gtest/gtest.h>

#include "options.h"

using namespace platform::manager;

namespace {

TEST(ManagerLimits, FitTheFdLimit) {
    ManagerLimits fitted = fitToFdLimit(ManagerLimits{}, 1024);
    EXPECT_EQ(252u, fitted.maxConnections);
    EXPECT_EQ(252u, fitted.names.maxNames);
    EXPECT_EQ(252u, fitted.maxQueuedFdsTotal);
    // A uid asked a quarter of the connections keeps a quarter of fewer.
    EXPECT_EQ(63u, fitted.maxConnectionsPerUid);
    EXPECT_EQ(4096u, fitToFdLimit(ManagerLimits{}, 1u << 20).maxConnections);
}

}  // namespace
