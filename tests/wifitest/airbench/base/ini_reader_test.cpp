/*
 * Checks how integers are read from INI text, where the settings file is looked for, and what
 * happens when it cannot be used. Parsing is tested on text in memory, loading on real paths; a
 * missing file and a FIFO both end in the caller's default.
 */
#include "wifitest/airbench/base/ini_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_support.h"

TEST(PrivateProfile, IntegersAsThePrivateProfileReadsThem)
{
    const PrivateProfile p = PrivateProfile::FromText(
        "; settings\r\n"
        "[general]\r\n"
        "mode = 3\r\n"
        "Hex=0x80\r\n"
        "Lead=12abc\r\n"
        "Neg=-7\r\n"
        "Word=abc\r\n"
        "Empty=\r\n"
        "MODE=9\r\n"
        "[Other]\r\n"
        "Only=5\r\n");
    EXPECT_EQ(p.GetInt("General", "Mode", 0), 3);  // names without case; the first key wins
    EXPECT_EQ(p.GetInt("GENERAL", "hex", 0), 0x80);
    EXPECT_EQ(p.GetInt("General", "Lead", 0), 12);
    EXPECT_EQ(p.GetInt("General", "Neg", 0), -7);
    // A value with no leading digits reads as 0, not as the default 5; only an empty value or a
    // missing key falls back to the default.
    EXPECT_EQ(p.GetInt("General", "Word", 5), 0);
    EXPECT_EQ(p.GetInt("General", "Empty", 5), 5);
    EXPECT_EQ(p.GetInt("General", "Missing", 100), 100);
    EXPECT_EQ(p.GetInt("General", "Only", 1), 1);  // other section
    EXPECT_EQ(p.GetInt("Other", "Only", 1), 5);
}

TEST(PrivateProfile, MissingFileGivesDefaults)
{
    const PrivateProfile p = PrivateProfile::Load("/nonexistent/Airbench.INI");
    EXPECT_EQ(p.GetInt("General", "Mode", 4), 4);
}

TEST(PrivateProfile, SettingsFileBesideTheProgram)
{
    EXPECT_EQ(SettingsFileFor("/opt/x/Airbench"), std::filesystem::path("/opt/x/Airbench.INI"));
    EXPECT_EQ(SettingsFileFor("/opt/x/Airbench.exe"), std::filesystem::path("/opt/x/Airbench.INI"));
    // The dot in the directory name is not taken for an extension; ab has none, so .INI is
    // appended.
    EXPECT_EQ(SettingsFileFor("/opt/x.y/ab"), std::filesystem::path("/opt/x.y/ab.INI"));
}

TEST(PrivateProfile, OnlyARegularFileIsRead)
{
    it::TempDir dir;
    const std::string ini = dir / "Airbench.INI";
    it::WriteText(ini, "[General]\nMode=2\n");
    EXPECT_EQ(PrivateProfile::Load(ini).GetInt("General", "Mode", 0), 2);
    // A FIFO in its place would hold the program before its window.
    const std::string fifo = dir / "Fifo.INI";
    // Without the FIFO, Load would meet a missing path and the checks below would say nothing
    // about file types.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(PrivateProfile::Load(fifo).GetInt("General", "Mode", 4), 4);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Airbench: settings file " + fifo + " is not a regular file; the defaults are used\n");
}
