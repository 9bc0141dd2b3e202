// The reply wait on the real clock: a device that never answers costs at
// least 9 and less than 10.1 seconds for one line.
#include <gtest/gtest.h>

#include <chrono>

#include "sim/dut/dut_sim.h"
#include "wifitest/airbenchapi/airbenchapi.h"
#include "wifitest/airbenchapi/test_hooks.h"

TEST(AirbenchLinkRealTime, SilentDeviceTimesOutBetweenNineAndTenSeconds)
{
    airbench::ResetHooks();
    dutsim::DutSim sim;
    sim.Silent("*");
    DUTContext* h = OpenDUT(sim.Address().c_str());
    ASSERT_NE(h, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StartTest(h), 0);  // acknowledgement rule: a time-out gives 0
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 9.0);
    EXPECT_LT(seconds, 10.1);
    sim.ClearRules();
    EXPECT_EQ(CloseDUT(h, 0), 1);
}
