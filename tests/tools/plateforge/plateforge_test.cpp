// Plateforge runs as a real process on the example board; its FBF files are
// taken out of the folder's container and split back into images with the
// FBF reader. The table selection is checked through a fake entry.
#include "tools/plateforge/plateforge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "imagetools/base/bin_file_reader.h"
#include "imagetools/base/definition_tables.h"
#include "imagetools/flash/fbf_file.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The selected table set is state shared by the whole process, so each pass selects a set before
// asking for names, and the test ends by selecting Current again for whatever runs after it. A
// code one past the last name must give an empty string, which pins the size of each table from
// both sides.
TEST(DefinitionTables, LegacySetHas18PlatformsAnd23FlashTypes)
{
    struct Case {
        DefinitionTableSet set;
        size_t platforms;
        size_t flashTypes;
        // The SPI NAND name sits at a different code in each set: 22 is the last of the 23 legacy
        // names, while the current set has it at 26. A lookup with the wrong set selected would
        // therefore name another flash type or none.
        size_t spiNandCode;
        const char* lastPlatform;
    };
    for (const Case& c : {Case{DefinitionTableSet::Legacy4901, 18, 23, 22, "CORVID3"},
                          Case{DefinitionTableSet::Current, 25, 29, 26, "TERNA"}}) {
        SelectDefinitionTables(c.set);
        EXPECT_EQ(PlatformTypeNameCount(), c.platforms);
        EXPECT_EQ(FlashTypeNameCount(), c.flashTypes);
        EXPECT_EQ(PlatformTypeName(0), "ORMOND_Old");
        EXPECT_EQ(PlatformTypeName(c.platforms - 1), c.lastPlatform);
        EXPECT_EQ(PlatformTypeName(c.platforms), "");
        // Code 21 has the same name in both sets, unlike the SPI NAND code checked next.
        EXPECT_EQ(FlashTypeName(21), "BOOTSPI_FLASH");
        EXPECT_EQ(FlashTypeName(c.spiNandCode), "SPI_Nand_Flash");
        EXPECT_EQ(FlashTypeName(c.flashTypes), "");
    }
    // The loop leaves Current selected, where code 26 is a valid name. Going back to Legacy4901
    // checks that the larger table does not show through.
    SelectDefinitionTables(DefinitionTableSet::Legacy4901);
    EXPECT_EQ(FlashTypeName(26), "") << "nothing past the 23 legacy names";
    SelectDefinitionTables(DefinitionTableSet::Current);
}

TEST(Plateforge, RunsDoPlateforgeWithTheLegacyTables)
{
    PlateforgeApi api;
    // Starts at the value the test must not see, so the later check passes only if the fake entry
    // ran while the legacy set was selected.
    DefinitionTableSet during = DefinitionTableSet::Current;
    std::string blf, folder;
    // The fake stands in for the real build: it records the selected set and both paths at the
    // moment of the call. Returning true is what makes Run give 0.
    api.DoPlateforge = [&](const char* b, const char* f) {
        during = SelectedDefinitionTables();
        blf = b;
        folder = f;
        return true;
    };
    it::TempDir dir;
    CPlateforge plateforge(api);
    // This folder does not exist yet, and the fake does not create it, so finding it afterwards
    // shows that Run made it.
    const std::string out = dir / "fbf";
    const char* argv[] = {"Plateforge", "-r", "/abs/board.blf", "-f", out.c_str()};
    EXPECT_EQ(plateforge.Run(5, argv), 0);
    EXPECT_EQ(during, DefinitionTableSet::Legacy4901);
    EXPECT_EQ(blf, "/abs/board.blf");
    EXPECT_EQ(folder, out);
    EXPECT_TRUE(fs::is_directory(out)) << "the folder is made when missing";
    // Run may leave the legacy set selected, so the shared selection is put back for later tests.
    SelectDefinitionTables(DefinitionTableSet::Current);
}

TEST(Plateforge, WrongArgumentCountsGiveTheUsage)
{
    const std::string usage = "\n\nPlateforge Version: 4.9.0.1\nPlateforge Date: 2019-4-30\n\nInvalid parameters "
                              "input\nFunction:  Make FBF File\nUsage:  Plateforge.exe -r blf_file_name -f "
                              "fbf_folder_path\n";
    // The program name counts as a word, so a valid call has five; these have four and six. The
    // whole output is compared, so the version lines and the spacing are pinned too.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{PLATEFORGE_PATH, "-r", "a.blf", "-f"},
          std::vector<std::string>{PLATEFORGE_PATH, "-r", "a.blf", "-f", "x", "y"}}) {
        const it::RunResult r = it::Run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, usage);
    }
    // Five words pass the count check, so this refusal comes from the parser, which reports the -f
    // that has no value after it.
    const it::RunResult last = it::Run({PLATEFORGE_PATH, "-r", "a.blf", "x", "-f"});
    EXPECT_EQ(last.exitCode, 1);
    EXPECT_NE(last.out.find("\n  Error: Command line option -f is invalid!\nParseCommandLine failed\n"),
              std::string::npos);
}

// The FBF files in the folder split back into the board's images, each
// under its own flash address.
TEST(Plateforge, FolderSplitsBackIntoTheBoardsImages)
{
    it::TempDir dir;
    // The run works on a copy, so the shared example board is never written to.
    fs::copy(std::string(IT_EXAMPLES) + "/board_trusted", dir / "board", fs::copy_options::recursive);
    const it::RunResult r = it::Run({PLATEFORGE_PATH, "-r", dir / "board/board.blf", "-f", dir / "fbf"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nDoPlateforge successfully...."), std::string::npos);

    CBinFileReader reader;
    std::vector<std::string> names;
    ASSERT_TRUE(reader.LoadIndex(dir / "fbf/BinFile.bin", names));
    fs::create_directories(dir / "split");
    int fbfFiles = 0;
    for (const std::string& name : names) {
        std::vector<uint8_t> bytes(reader.GetEntrySize(name));
        // The buffer is sized from the index, so a short read means the container's index and data
        // disagree.
        ASSERT_EQ(reader.Read(bytes.data(), 1, bytes.size(), name), bytes.size());
        const std::string path = dir / ("split/" + fs::path(name).filename().string());
        it::WriteFile(path, bytes);
        const std::string file = fs::path(name).filename().string();
        // The FBF file travels with its image id word (FBFD) in front.
        if (file == "FBF_h.bin") {
            ASSERT_GE(bytes.size(), 4u);
            // The id word is stored low byte first, so FBFD appears as DFBF in file order.
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "DFBF");
            // SplitFbfFile is given a file that begins right after the id word, so the copy on
            // disk is rewritten without those four bytes before the split.
            bytes.erase(bytes.begin(), bytes.begin() + 4);
            it::WriteFile(path, bytes);
            ASSERT_EQ(CFBF_File::SplitFbfFile(path), 0) << name;
            ++fbfFiles;
        }
    }
    // Stops here when the container held no FBF file, rather than failing below with images that
    // merely seem to be missing.
    ASSERT_GT(fbfFiles, 0);
    std::map<std::string, std::vector<uint8_t>> split;
    for (const auto& entry : fs::directory_iterator(dir / "split"))
        split[entry.path().filename().string()] = it::ReadFile(entry.path());
    const auto found = [&](const std::string& address, const std::string& image) {
        // The size is rounded up to a multiple of four: 5 bytes become 8. Checking it first also
        // keeps std::equal inside the piece, since it reads as many bytes as the image has. The
        // values of the padding bytes are not compared.
        const std::vector<uint8_t> want = it::ReadFile(dir / ("board/" + image));
        for (const auto& [name, bytes] : split)
            if (name.find("_" + address) != std::string::npos && bytes.size() == (want.size() + 3) / 4 * 4 &&
                std::equal(want.begin(), want.end(), bytes.begin()))
                return true;
        return false;
    };
    // eMMC images are addressed in 512-byte blocks in an FBF file and carried
    // in whole words.
    EXPECT_TRUE(found("0x00000000", "tim_trusted.bin"));
    // Block 0x2000 times 512 is byte address 0x400000, and 0x4000 is 0x800000.
    EXPECT_TRUE(found("0x00002000", "obm.bin"));
    EXPECT_TRUE(found("0x00004000", "images/uboot.bin"));
}

}  // namespace

namespace {

// The folder named by -f is replaced as a whole, so only what a run makes
// may be replaced: a folder holding other files and a regular file are
// refused with one line naming them and stay as they were; an earlier
// run's folder is replaced; every missing level of the path is made.
TEST(Plateforge, OnlyAnEarlierRunsFolderIsReplaced)
{
    it::TempDir dir;
    fs::copy(std::string(IT_EXAMPLES) + "/board_trusted", dir / "board", fs::copy_options::recursive);
    const auto run = [&](const std::string& folder) {
        return it::Run({PLATEFORGE_PATH, "-r", dir / "board/board.blf", "-f", folder});
    };

    fs::create_directories(dir / "foreign");
    it::WriteText(dir / "foreign/notes.txt", "mine");
    // The folder also holds a file with the name a run writes, so that name alone must not make
    // the folder replaceable.
    it::WriteText(dir / "foreign/BinFile.bin", "not a container");
    it::RunResult r = run(dir / "foreign");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Refusing to replace the folder " + dir / "foreign" + ": it holds notes.txt"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Plateforge failed...."), std::string::npos);
    EXPECT_EQ(it::ReadText(dir / "foreign/notes.txt"), "mine");
    EXPECT_EQ(it::ReadText(dir / "foreign/BinFile.bin"), "not a container");

    it::WriteText(dir / "a_file", "kept");
    r = run(dir / "a_file");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Refusing to write " + dir / "a_file" + ": it is a file, not a folder"), std::string::npos)
        << r.out;
    EXPECT_EQ(it::ReadText(dir / "a_file"), "kept");

    r = run(dir / "a/b/c");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir / "a/b/c/BinFile.bin"));
    const auto first = fs::last_write_time(dir / "a/b/c/BinFile.bin");
    // Setting the time back an hour makes the second write visible even if both runs fall within
    // one tick of the file clock.
    fs::last_write_time(dir / "a/b/c/BinFile.bin", first - std::chrono::hours(1));
    r = run(dir / "a/b/c");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_GT(fs::last_write_time(dir / "a/b/c/BinFile.bin"), first - std::chrono::hours(1)) << "replaced";
    // The container must be the only entry, so the replacement leaves nothing extra beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b/c"), fs::directory_iterator()), 1);
}

}  // namespace
