/*
 * Writes small configuration files under the test root and checks what readBridgeMode and
 * readWifiIfaces make of them, including a missing file.
 */
#include "device/tallyd/tally_config.h"

#include <gtest/gtest.h>

#include "tallyd_fixture.h"

namespace {

using TallyConfig = tallytest::TallyTest;

TEST_F(TallyConfig, BridgeModeOnlyForOne)
{
    // Only the text 1 turns bridge mode on. Sections of another type are skipped, and the first
    // system section decides: 0 followed by 1 gives 0.
    struct Case {
        const char* text;
        int bridge;
    } cases[] = {
        {"config system\n\toption bridge '1'\n", 1},
        {"config system\n\toption bridge '0'\n", 0},
        {"config system\n\toption bridge 'yes'\n", 0},
        {"config system\n\toption hostname 'x'\n", 0},
        {"config other\n\toption bridge '1'\n\nconfig system\n\toption bridge '1'\n", 1},
        {"config system\n\toption bridge '0'\n\nconfig system\n\toption bridge '1'\n", 0},
    };
    for (const Case& c : cases) {
        root.write("/etc/config/system", c.text);
        EXPECT_EQ(tally::readBridgeMode(), c.bridge) << c.text;
    }
    std::remove((root / "/etc/config/system").c_str());
    EXPECT_EQ(tally::readBridgeMode(), 0);
}

TEST_F(TallyConfig, TheWifiTableTakesTheFirstSixteenInterfacesWithADevice)
{
    EXPECT_TRUE(tally::readWifiIfaces().empty());  // no package
    // The entry without a device comes first to show that it is skipped without using a place. Of
    // the 17 that follow, va0 to va15 are kept in file order and va16 is dropped.
    std::string text = "config wifi-iface\n\toption ifname 'nodevice'\n\n";
    for (int i = 0; i < 17; ++i)
        text += "config wifi-iface\n\toption device 'radio0'\n\toption ifname 'wlan0-va" + std::to_string(i) + "'\n\n";
    root.write("/etc/config/wireless", text);
    std::vector<std::string> ifaces = tally::readWifiIfaces();
    ASSERT_EQ(ifaces.size(), 16u);
    EXPECT_EQ(ifaces.front(), "wlan0-va0");
    EXPECT_EQ(ifaces.back(), "wlan0-va15");
}

}  // namespace
