#include "burnhold/core/main_frame_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(MainFrameRules, OptionsText)
{
    const struct {
        uint32_t flags;
        const char* text;
    } cases[] = {
        {0x0, ""},
        {0x1 | 0x2, "Erase All Flash & Reset BBT"},
        {0x4, "Upload Data"},
        {0x8 | 0x10, "Erase All Flash Only & ReEnable JTAG"},
        {0x20, "Production Mode(Only Read Fuse)"},
        {0x40 | 0x80, "Production Mode(Only Burn Fuse) & Production Mode(Burn/Read Fuse)"},
        {0x100, "Production Mode(Don't Burn Flash,Only Read Fuse)"},
        {0x200, "Production Mode(Don't Burn Flash,Only Burn Fuse)"},
        {0x400, "Production Mode(Don't Burn Flash,Burn/Read Fuse)"},
        {0x800, ""},  // no name: nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(mainframe::OptionsText(c.flags), c.text) << std::hex << c.flags;
}

TEST(MainFrameRules, PaneWidthsAreQuarterHalfQuarter)
{
    const auto widths = mainframe::PaneWidthsFor(1000);
    EXPECT_EQ(widths.pane1, 250);
    EXPECT_EQ(widths.pane2, 500);
    EXPECT_EQ(widths.pane4, 250);
    const auto odd = mainframe::PaneWidthsFor(1003);
    EXPECT_EQ(odd.pane1, 250);
    EXPECT_EQ(odd.pane2, 501);
}

TEST(MainFrameRules, DebugCaption)
{
    EXPECT_EQ(mainframe::DebugCaption("Board.blf", true), "Board.blf- Debug Mode");
    EXPECT_EQ(mainframe::DebugCaption("Board.blf- Debug Mode", false), "Board.blf");
    EXPECT_EQ(mainframe::DebugCaption("a- Debug Modeb- Debug Mode", false), "ab");
    EXPECT_EQ(mainframe::DebugCaption("Board.blf", false), "Board.blf");
}

TEST(MainFrameRules, DownloadStatusCaptionNamesTheBlfWhileActive)
{
    struct Row {
        bool active;
        const char* blf;
        const char* caption;
    };
    for (const Row& row : {Row{true, "Board.blf", "Download Status of Board.blf"}, Row{false, "Board.blf", "Download Status"},
                           Row{true, "", "Download Status"}, Row{false, "", "Download Status"}})
        EXPECT_EQ(mainframe::DownloadStatusCaption("Download Status", row.active, row.blf), row.caption)
            << row.active << " " << row.blf;
}

TEST(MainFrameRules, ChordNeedsCtrlSAndTheToolbar)
{
    mainframe::DebugChord chord;
    EXPECT_FALSE(chord.KeyD(true, true));  // no S held
    chord.KeyS(true);
    EXPECT_FALSE(chord.KeyD(false, true));  // no Ctrl
    EXPECT_FALSE(chord.KeyD(true, false));  // toolbar hidden
    EXPECT_FALSE(chord.DebugMode());
    EXPECT_TRUE(chord.KeyD(true, true));
    EXPECT_TRUE(chord.DebugMode());
    EXPECT_TRUE(chord.KeyD(true, true));
    EXPECT_FALSE(chord.DebugMode());
    chord.KeyS(false);
    EXPECT_FALSE(chord.KeyD(true, true));
}

TEST(MainFrameRules, LooksAndRecentFiles)
{
    ASSERT_EQ(mainframe::Looks().size(), 9u);
    EXPECT_EQ(mainframe::Looks()[6].id, 216);
    EXPECT_STREQ(mainframe::Looks()[6].menuText, "B&lack Style");
    EXPECT_EQ(mainframe::ValidLook(216), 216);
    EXPECT_EQ(mainframe::ValidLook(0), 214);
    EXPECT_EQ(mainframe::ValidLook(219), 214);

    std::vector<std::string> recent;
    for (const char* path : {"/a.blf", "/b.blf", "/c.blf", "/d.blf", "/e.blf", "/c.blf"})
        recent = mainframe::AddRecentFile(recent, path);
    EXPECT_EQ(recent, (std::vector<std::string>{"/c.blf", "/e.blf", "/d.blf", "/b.blf"}));
}

}  // namespace
