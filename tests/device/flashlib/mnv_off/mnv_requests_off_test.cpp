// The file server's MNV requests as the product builds them: with the MNV
// feature off every request is answered with a failure and touches nothing.
#include <filesystem>

#include "device/flashlib/mnv_requests.h"
#include "device/support/device_test_support.h"

#include <gtest/gtest.h>

TEST(MnvRequestsOff, EveryRequestFailsAndNothingIsWritten)
{
    devtest::DeviceRoot root;
    EXPECT_EQ(mnv_feature_supported(), 0);
    const uint8_t item[12] = {};
    EXPECT_EQ(LoadDefault(), NVM_STATUS_FAIL);
    EXPECT_EQ(SyncStart(), NVM_STATUS_FAIL);
    EXPECT_EQ(SyncData(item, sizeof item, sizeof item), NVM_STATUS_FAIL);
    EXPECT_EQ(SyncEnd(), NVM_STATUS_FAIL);
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}
