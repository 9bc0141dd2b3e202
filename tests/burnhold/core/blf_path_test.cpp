/*
 * Checks how a BLF name given to the program turns into a path it will open. A bare name is joined
 * to the program folder, while a later start has to make its argument a full path before handing
 * it over. The receiving side is tried against real files in a temporary folder, because there the
 * kind of file counts as well as its name.
 */
#include "burnhold/core/blf_path.h"

#include "support/test_support.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

TEST(BlfPath, ExtensionInAnyCase)
{
    EXPECT_TRUE(blfpath::HasBlfExtension("Board.BLF"));
    EXPECT_TRUE(blfpath::HasBlfExtension("x.blf"));
    EXPECT_TRUE(blfpath::HasBlfExtension(".Blf"));
    EXPECT_FALSE(blfpath::HasBlfExtension("notes.txt"));
    EXPECT_FALSE(blfpath::HasBlfExtension("image.bin"));
    EXPECT_FALSE(blfpath::HasBlfExtension("blf"));
    EXPECT_FALSE(blfpath::HasBlfExtension("x.blf "));
}

// A bare name comes from the program folder whatever the program is called.
TEST(BlfPath, BareNamesJoinTheProgramFolder)
{
    EXPECT_EQ(blfpath::ResolveAgainstProgramFolder("x.blf", "/opt/bh"), "/opt/bh/x.blf");
    EXPECT_EQ(blfpath::ResolveAgainstProgramFolder("/data/x.blf", "/opt/bh"), "/data/x.blf");
    EXPECT_EQ(blfpath::ResolveAgainstProgramFolder("sub/x.blf", "/opt/bh"), "sub/x.blf");
    EXPECT_EQ(blfpath::ResolveAgainstProgramFolder("", "/opt/bh"), "");
}

TEST(BlfPath, WhatALaterStartSends)
{
    // The arguments are the given name, the program folder and the working folder. A bare name
    // goes to the program folder, one with a slash is relative to the working folder, and a
    // non-BLF hands over nothing.
    EXPECT_EQ(blfpath::HandOverArgument("Board.BLF", "/opt/bh", "/home/u"), "/opt/bh/Board.BLF");
    EXPECT_EQ(blfpath::HandOverArgument("boards/Board.blf", "/opt/bh", "/home/u"), "/home/u/boards/Board.blf");
    EXPECT_EQ(blfpath::HandOverArgument("/b/Board.blf", "/opt/bh", "/home/u"), "/b/Board.blf");
    EXPECT_EQ(blfpath::HandOverArgument("notes.txt", "/opt/bh", "/home/u"), "");
    EXPECT_EQ(blfpath::HandOverArgument("", "/opt/bh", "/home/u"), "");
}

TEST(BlfPath, OnlyAnExistingRegularBlfIsTakenFromAHandOver)
{
    it::TempDir dir;
    it::WriteText(dir / "Board.BLF", "[BLF_Version]\n");
    it::WriteText(dir / "notes.txt", "");
    // Nothing writes to this pipe, so an ordinary blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((dir / "x.blf").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder.blf").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir / "Board.BLF").c_str(), (dir / "link.blf").c_str()), 0);

    EXPECT_EQ(blfpath::AcceptHandOver(dir / "Board.BLF"), dir / "Board.BLF");
    EXPECT_EQ(blfpath::AcceptHandOver(dir / "link.blf"), dir / "link.blf");  // a link to a BLF is a BLF
    EXPECT_FALSE(blfpath::AcceptHandOver(dir / "x.blf"));
    EXPECT_FALSE(blfpath::AcceptHandOver(dir / "folder.blf"));
    EXPECT_FALSE(blfpath::AcceptHandOver(dir / "notes.txt"));
    EXPECT_FALSE(blfpath::AcceptHandOver(dir / "missing.blf"));
    EXPECT_FALSE(blfpath::AcceptHandOver("Board.BLF"));  // not absolute
    EXPECT_FALSE(blfpath::AcceptHandOver(""));
    EXPECT_FALSE(blfpath::AcceptHandOver("/" + std::string(5000, 'a') + ".blf"));
    // The C++ string ends in .blf, but a C call stops at the zero byte and would see the existing
    // Board.BLF.
    EXPECT_FALSE(blfpath::AcceptHandOver(dir / "Board.BLF" + std::string(1, '\0') + ".blf"));
}

}  // namespace
