/*
 * Checks how the engine's log files are named, renamed after a failure and written. Expected names
 * are built from local calendar times, so they hold in whatever time zone the tests run. Files go
 * to temporary folders, and line endings are checked in a memory stream.
 */
#include "engine_fixture.h"

#include "download/burnhold/engine_logs.h"

namespace bhtest {
namespace {

using namespace burnhold_engine;

TEST(EngineLogsTest, PortNamesStayInsideTheLogFolder)
{
    struct Case {
        const char* port;
        const char* file;
    };
    // Separators, blanks and colons become underscores, while dots stay, harmless once no slash is
    // left. A bare ".." would still name the parent folder, so it gets an underscore in front.
    for (const Case& c : {Case{"1-2.3", "1-2.3"}, Case{"USB#ROOT_HUB&4(1)", "USB#ROOT_HUB&4(1)"},
                          Case{"../../etc/x", ".._.._etc_x"}, Case{"..", "_.."}, Case{"a b\\c:d", "a_b_c_d"}}) {
        EXPECT_EQ(PortFileName(c.port), c.file);
    }
    EXPECT_EQ(PortLogPath("/logs", "../up"), "/logs/.._up.log");
}

TEST(EngineLogsTest, FailureNameCarriesDateTimeAndMilliseconds)
{
    const int64_t ms = LocalWallMs(2024, 3, 7, 14, 5, 9, 45);
    EXPECT_EQ(FailedLogPath("/logs", "P", ms), "/logs/2024-03-07-14_05_09_045_P_failed.log");
    EXPECT_EQ(FormatFailureTime(LocalWallMs(2024, 12, 31, 23, 59, 59, 999)), "23_59_59_999");
    // The clock takes whole seconds, so the 45 ms are dropped. Log times are not zero-padded,
    // unlike failure names.
    sim::VirtualClock clock(std::time_t(ms / 1000));
    EXPECT_EQ(FormatLogTime(clock), "2024-3-7 14:5:9");
}

TEST(EngineLogsTest, FailedLogIsRenamedOnceAndNeverOverAnOlderOne)
{
    it::TempDir dir;
    const int64_t ms = LocalWallMs(2024, 3, 7, 14, 5, 9, 45);
    sim::VirtualClock virtualClock;
    // Standing still, this clock makes both renames below aim at the same file name.
    FrozenWallClock clock(virtualClock, ms);
    const std::string failed = dir / "2024-03-07-14_05_09_045_P_failed.log";

    it::WriteText(dir / "P.log", "first");
    RenameFailedLog(dir.path(), "P", clock);
    EXPECT_EQ(it::ReadText(failed), "first");
    EXPECT_FALSE(std::filesystem::exists(dir / "P.log"));

    // A second failure in the same millisecond keeps both logs.
    it::WriteText(dir / "P.log", "second");
    RenameFailedLog(dir.path(), "P", clock);
    EXPECT_EQ(it::ReadText(failed), "first");
    EXPECT_EQ(it::ReadText(dir / "P.log"), "second");

    // No port log: nothing happens.
    RenameFailedLog(dir.path(), "Q", clock);
}

TEST(EngineLogsTest, OsNameComesFromOsRelease)
{
    it::TempDir dir;
    std::string name, architecture;
    it::WriteText(dir / "full", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    // PRETTY_NAME wins although NAME comes first in the file.
    GetOsNameAndArchitecture(dir / "full", name, architecture);
    EXPECT_EQ(name, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(architecture, sizeof(void*) == 8 ? "x64" : "x86");
    it::WriteText(dir / "plain", "ID=x\nNAME=Plain\n");
    GetOsNameAndArchitecture(dir / "plain", name, architecture);
    EXPECT_EQ(name, "Plain");
    GetOsNameAndArchitecture(dir / "absent", name, architecture);
    EXPECT_EQ(name, "Unknown system");
}

TEST(EngineLogsTest, LinesEndWithCarriageReturnAndLineFeed)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* log = open_memstream(&text, &size);
    // No line end is added to "B", so "C" follows it directly.
    LogText(log, "\nA\n\nB");
    LogF(log, "%s:%d\n", "C", 1);
    std::fclose(log);
    EXPECT_EQ(std::string(text, size), "\r\nA\r\n\r\nBC:1\r\n");
    std::free(text);
}

}  // namespace
}  // namespace bhtest
