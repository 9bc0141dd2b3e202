/*
 * Checks the start mode and the flash power limit read from small settings files, with 1 and 100
 * as the defaults.
 */
#include "wifitest/airbench/startup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.h"

namespace startup_test {

StartupSettings FromIni(const std::string& text)
{
    const it::TempDir dir;
    const std::filesystem::path file = std::filesystem::path(dir.path()) / "Airbench.INI";
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read.
    std::ofstream(file) << text;
    return ReadStartupSettings(file);
}

TEST(Startup, ModeAndMaximumPowerFromTheSettingsFile)
{
    const StartupSettings none = ReadStartupSettings("/nonexistent/Airbench.INI");
    EXPECT_EQ(none.mode, 1);
    EXPECT_EQ(none.maxFlashTxPower, 100);
    // Mode 0 and 128, in either notation, fall back to 1, while 6 is kept; a Mode outside
    // [General] is ignored.
    struct Row {
        const char* ini;
        int mode;
        int maxPower;
    } rows[] = {
        {"[General]\nMode=2\n", 2, 100},
        {"[General]\nMode=3\nMaxFlashTxPower=63\n", 3, 63},
        {"[General]\nMode=0x80\n", 1, 100},
        {"[General]\nMode=128\n", 1, 100},
        {"[General]\nMode=0\n", 1, 100},
        {"[General]\nMode=6\n", 6, 100},
        {"[Other]\nMode=2\n", 1, 100},
    };
    for (const Row& r : rows) {
        const StartupSettings s = FromIni(r.ini);
        EXPECT_EQ(s.mode, r.mode) << r.ini;
        EXPECT_EQ(s.maxFlashTxPower, r.maxPower) << r.ini;
    }
}

}  // namespace startup_test
