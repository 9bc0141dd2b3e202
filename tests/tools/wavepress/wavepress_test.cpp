// Wavepress runs as a real process on boards the tests write; its radio
// images are compared with cmp against what an independent python3 model
// builds from the layout rules. The fake-entry and memory cases call the
// library directly.
#include "tools/wavepress/wavepress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "imagetools/base/image_description.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/tim/tim_descriptor.h"
#include "imagetools/toolapi/blf_info_entries.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

struct BoardImage {
    std::string id;
    std::string file;  // beside the BLF
    std::string address;
    uint32_t partition = 0;
    uint32_t timIncluded = 0;
};

std::string TagOf(const std::string& id)
{
    uint32_t tag = 0;
    for (char c : id)
        tag = (tag << 8) | static_cast<uint8_t>(c);
    return CTimLib::ToHex32String(tag);
}

std::string BoardText(const std::vector<BoardImage>& images, const std::string& extended = "")
{
    std::ostringstream b;
    b << "[BLF_Version]\nBlf_Version_Number = V2.2.0\n\n[TIM_Configuration]\nNumber_of_Images = " << images.size()
      << "\nTrusted = 0\nVersion = 0x00030400\nIssue_Date = 0x20240301\nOEM_UniqueID = 0x12345678\n"
         "Processor_Type = VESTAP\nBoot_Flash_Signature = 0x4D4D4308\n\n[Flash_Properties]\nFlash_Family = "
         "eMMC\n\n[Image_List]\n";
    for (size_t i = 0; i < images.size(); ++i) {
        const BoardImage& m = images[i];
        const std::string n = std::to_string(i + 1) + "_Image_";
        const std::string next = i + 1 < images.size() ? TagOf(images[i + 1].id) : "0xFFFFFFFF";
        b << n << "Enable = 1\n"
          << n << "Tim_Included = " << m.timIncluded << "\n"
          << n << "Image_ID = " << TagOf(m.id) << "\n"
          << n << "ID_Name = " << m.id << "\n"
          << n << "Next_Image_ID = " << next << "\n"
          << n << "Path = " << m.file << "\n"
          << n << "Flash_Entry_Address = " << m.address << "\n"
          << n << "Load_Address = 0xFFFFFFFF\n"
          << n << "Type = RAW\n"
          << n << "Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n"
          << n << "Hash_Algorithm_ID = SHA-256\n"
          << n << "Partition_Number = " << m.partition << "\n";
    }
    if (!extended.empty())
        b << "\n[Extended_Reserved_Data]\n" << extended << "End_Extended_Reserved_Data\n";
    return b.str();
}

class WavepressTest : public ::testing::Test {
public:
    it::TempDir dir;

    std::string Path(const std::string& name) const { return dir / name; }

    void PutImage(const std::string& name, size_t size, uint32_t seed) const
    {
        it::WriteFile(Path(name), it::RandomBytes(size, seed));
    }

    it::RunResult Wavepress(std::vector<std::string> args) const
    {
        args.insert(args.begin(), WAVEPRESS_PATH);
        return it::Run(args);
    }

    // The oracle's image of the listed (address, file) pairs.
    std::string Expected(const std::vector<std::pair<std::string, std::string>>& images) const
    {
        std::vector<std::string> args{"python3", RADIO_ORACLE_PATH, Path("expected.img")};
        for (const auto& [address, file] : images)
            args.push_back(address + ":" + Path(file));
        const it::RunResult r = it::Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Path("expected.img");
    }

    bool Same(const std::string& a, const std::string& b) const { return it::Run({"cmp", a, b}).exitCode == 0; }
};

// The Part's own example: 1000 bytes at 0x1000 and 512 at 0x1800 give the
// first image, 24 bytes of 0xFF, 1024 zero bytes and the second image.
TEST_F(WavepressTest, TwoImageExampleIs2560Bytes)
{
    PutImage("a.bin", 1000, 1);
    PutImage("b.bin", 512, 2);
    it::WriteText(Path("board.blf"), BoardText({{"IMGA", Path("a.bin"), "0x1000"}, {"IMGB", Path("b.bin"), "0x1800"}}));
    const it::RunResult r =
        Wavepress({"-r", Path("board.blf"), "-s", "0x1000", "-l", "0x1000", "-p", "0", "-f", Path("radio.img")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Create Radio image : " + Path("radio.img") + " successfully."), std::string::npos);
    const std::vector<uint8_t> bytes = it::ReadFile(Path("radio.img"));
    ASSERT_EQ(bytes.size(), 2560u);
    EXPECT_EQ(bytes[1000], 0xFF);
    EXPECT_EQ(bytes[1023], 0xFF);
    EXPECT_EQ(bytes[1024], 0x00);
    EXPECT_EQ(bytes[2047], 0x00);
    EXPECT_TRUE(Same(Path("radio.img"), Expected({{"0x1000", "a.bin"}, {"0x1800", "b.bin"}})));
}

struct WindowCase {
    const char* name;
    std::vector<BoardImage> images;                         // files from the table below
    std::vector<std::string> window;                        // -s, -l, -p
    std::vector<std::pair<std::string, std::string>> kept;  // expected (address, file), empty: failure
    const char* line;                                       // a line the run prints
};

TEST_F(WavepressTest, WindowSelectionTable)
{
    const std::vector<std::pair<std::string, size_t>> files{
        {"a.bin", 700}, {"b.bin", 1024}, {"c.bin", 33}, {"d.bin", 5000}};
    uint32_t seed = 10;
    for (const auto& [name, size] : files)
        PutImage(name, size, seed++);
    const std::vector<WindowCase> cases{
        {"start included, end excluded",
         {{"IMGA", "a.bin", "0x2000"}, {"IMGB", "b.bin", "0x3000"}, {"IMGC", "c.bin", "0x2800"}},
         {"0x2000", "0x1000", "0"},
         {{"0x2000", "a.bin"}, {"0x2800", "c.bin"}},
         "write file"},
        {"other partition skipped",
         {{"IMGA", "a.bin", "0x2000", 1}, {"IMGB", "b.bin", "0x2400", 0}, {"IMGC", "c.bin", "0x2800", 1}},
         {"0x2000", "0x1000", "1"},
         {{"0x2000", "a.bin"}, {"0x2800", "c.bin"}},
         "write file"},
        {"address order, not BLF order; 20000-byte gap",
         {{"IMGD", "d.bin", "0x10000"}, {"IMGA", "a.bin", "0xB000"}},
         {"0", "0x100000", "0"},
         {{"0x10000", "d.bin"}, {"0xB000", "a.bin"}},
         "write file"},
        {"overlap fails", {{"IMGA", "a.bin", "0x2000"}, {"IMGB", "b.bin", "0x2200"}}, {"0x2000", "0x1000", "0"}, {},
         "failed."},
        {"empty window fails", {{"IMGA", "a.bin", "0x2000"}}, {"0x3000", "0x1000", "0"}, {},
         "No image in flash window"},
        {"window end saturates", {{"IMGA", "a.bin", "0xFFFFFFFFF0"}}, {"0xFFFFFFFFF0", "0xFFFFFFFFFFFFFFFF", "0"},
         {{"0xFFFFFFFFF0", "a.bin"}}, "write file"},
        {"010 is octal 8", {{"IMGA", "a.bin", "8"}, {"IMGB", "b.bin", "16"}}, {"010", "1", "0"}, {{"8", "a.bin"}},
         "write file"},
        {"0x10 is 16", {{"IMGA", "a.bin", "8"}, {"IMGB", "b.bin", "16"}}, {"0x10", "1", "0"}, {{"16", "b.bin"}},
         "write file"},
        {"0X10 is 16", {{"IMGA", "a.bin", "8"}, {"IMGB", "b.bin", "16"}}, {"0X10", "1", "0"}, {{"16", "b.bin"}},
         "write file"},
        {"10x1 is hexadecimal 0x10", {{"IMGA", "a.bin", "8"}, {"IMGB", "b.bin", "16"}}, {"10x1", "1", "0"},
         {{"16", "b.bin"}}, "write file"},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BoardImage> images = c.images;
        for (BoardImage& image : images)
            image.file = Path(image.file);
        it::WriteText(Path("board.blf"), BoardText(images));
        fs::remove(Path("radio.img"));
        const it::RunResult r = Wavepress({"-r", Path("board.blf"), "-s", c.window[0], "-l", c.window[1], "-p",
                                           c.window[2], "-f", Path("radio.img")});
        EXPECT_NE((r.out + r.err).find(c.line), std::string::npos) << r.out << r.err;
        if (c.kept.empty()) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE((r.out + r.err).find("Create Radio image : " + Path("radio.img") + " failed."), std::string::npos);
            EXPECT_FALSE(fs::exists(Path("radio.img"))) << "no partial radio image";
        } else {
            ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_TRUE(Same(Path("radio.img"), Expected(c.kept)));
        }
    }
}

TEST_F(WavepressTest, CommandLineRefusals)
{
    const std::string blf = Path("board.blf");
    const std::string usage =
        "Usage for radio image generation: Wavepress -r BlfFileName -s FlashAddres -l flashsize -p PartitionNumber\n";
    struct Case {
        std::vector<std::string> args;
        std::string lines;
    };
    const std::vector<Case> cases{
        {{"-r", blf, "-s", "0", "-l", "1", "-f"}, "Invalid parameters\n" + usage},
        {{"-r", blf, "-s", "0", "-l", "1", "-p", "0", "-f"},
         "\n  Error: Command line option -f is invalid!\nError: Command Line Error.\n" + usage},
        {{"-r", blf, "-s", "0", "-l", "1", "-q", "0"},
         "\n  Error: Command line option -q is invalid!\nError: Command Line Error.\n" + usage},
        {{"-r", blf, "-l", "1", "-p", "0", "-f", "x"}, "Invalid parameters\n please set flash address\n"},
        {{"-r", blf, "-s", "1", "-p", "0", "-f", "x"}, "Invalid parameters\n please set flash range\n"},
        {{"-r", blf, "-s", "1", "-l", "0", "-f", "x"}, "Invalid parameters\n please set partition number\n"},
        {{"-f", blf, "-s", "1", "-l", "0", "-p", "0"}, "Invalid parameters,please set -r input for blf file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const it::RunResult r = Wavepress(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "Release Date:2021-9-7\nRelease Version:4.9.1.3\n" + c.lines);
    }
}

TEST(BlfInfoRecord, NewRecordHasTheDefaults)
{
    const auto info = std::make_unique<BlfInfo>();
    EXPECT_EQ(info->FBF_Sector_Size, 0);
    EXPECT_EQ(info->Max_FBF_Split_Size, 0x10000000u);
    EXPECT_EQ(info->Max_Upload_Split_Size, 0x10000000u);
    EXPECT_EQ(info->Flash_Block_Size, 0u);
    EXPECT_EQ(info->Max_OTA_Image_Size, 0u);
    EXPECT_EQ(info->ProductionMode, 0);
    EXPECT_EQ(info->Erase_All_Flash, 0);
    EXPECT_FALSE(info->Trusted);
    EXPECT_EQ(info->Flash_NandID, 0);
    EXPECT_TRUE(info->Flash_Family.empty());
    EXPECT_TRUE(info->EraseOnlyAreas.empty() && info->EmmcImageLists.empty() && info->NandImageLists.empty());
    ASSERT_NE(info->TimDescriptor, nullptr);
}

}  // namespace
