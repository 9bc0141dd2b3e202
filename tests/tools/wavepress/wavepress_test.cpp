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
#include "imagetools/base/program_folder.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/tim/tim_descriptor.h"
#include "imagetools/toolapi/blf_info_entries.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Writes board files (BLF) with their images, has Wavepress cut a flash window out of them and
// compares the radio image, the BLF and the TIM with what is expected. BoardText turns a list of
// BoardImage into BLF text. WavepressTest starts the program and takes its expected image from the
// python model; WavepressLibraryTest calls CWavepress in this process, where functions of its
// WavepressApi can be replaced, and needs Configure before CreateRadioImage. After a run that
// rewrites the BLF, GetBlfInfo reads it back, and FindImage and MapEnable look up what was
// switched off.
struct BoardImage {
    std::string id;
    std::string file;  // beside the BLF
    std::string address;
    uint32_t partition = 0;
    uint32_t timIncluded = 0;
};

// Packs the characters into one word, the first in the highest byte: "IMGA" gives 0x494D4741. Ids
// here have four characters; of a longer one only the last four would remain.
std::string TagOf(const std::string& id)
{
    uint32_t tag = 0;
    for (char c : id)
        tag = (tag << 8) | static_cast<uint8_t>(c);
    return CTimLib::ToHex32String(tag);
}

// Writes the images in the order given, which need not be that of their addresses. Keys are
// numbered from 1, and the count in the TIM section comes from the list, so the two agree.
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
        // Chains the images: for IMGA and IMGB the first names the tag of IMGB, and the last names
        // 0xFFFFFFFF because nothing follows it.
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
    // The closing line is put straight behind the text, so the caller's text has to end with a
    // line break, as that of ImageMaps does.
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
        // The model gets the file to write first, then the images as address:path. The calls share
        // expected.img, so a result holds only until the next call.
        std::vector<std::string> args{"python3", RADIO_ORACLE_PATH, Path("expected.img")};
        for (const auto& [address, file] : images)
            args.push_back(address + ":" + Path(file));
        const it::RunResult r = it::Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Path("expected.img");
    }

    // cmp ends with 0 only for identical files; a missing file therefore counts as different too.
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
    // The file starts with the first image, so b.bin lies at 0x1800 - 0x1000 = 2048 and ends at
    // 2560. The window is 4096 bytes long, but the file is not filled up to its end.
    ASSERT_EQ(bytes.size(), 2560u);
    // The two fillings differ: 0xFF completes an image's last block, zeros stand for flash that no
    // image covers. Both are checked at their first and last byte.
    EXPECT_EQ(bytes[1000], 0xFF);
    EXPECT_EQ(bytes[1023], 0xFF);
    EXPECT_EQ(bytes[1024], 0x00);
    EXPECT_EQ(bytes[2047], 0x00);
    EXPECT_TRUE(Same(Path("radio.img"), Expected({{"0x1000", "a.bin"}, {"0x1800", "b.bin"}})));
}

// The window is kept as text, just as it is typed, because several cases are about how the number
// is read and not about the selection.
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
    // A different seed for each file, so that a mixed-up image shows in the comparison.
    uint32_t seed = 10;
    for (const auto& [name, size] : files)
        PutImage(name, size, seed++);
    // In the first case the window is 0x2000 up to but not including 0x3000, so b.bin at 0x3000
    // stays out. In the overlap case a.bin has 700 bytes and ends at 0x22BC, behind the start of
    // b.bin at 0x2200. In the saturating case start plus length does not fit 64 bits; wrapped
    // round, the end would lie just below the start and the window would hold nothing. The cases
    // with length 1 hold a single address, so they show whether the start was read as 8 or 16.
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
        {"overlap fails, saying why", {{"IMGA", "a.bin", "0x2000"}, {"IMGB", "b.bin", "0x2200"}},
         {"0x2000", "0x1000", "0"}, {}, "b.bin) at 0x0000002200 overlaps image IMGA ("},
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
        // The table holds bare names, since the temp folder is not known there; the copy gets the
        // full paths.
        for (BoardImage& image : images)
            image.file = Path(image.file);
        it::WriteText(Path("board.blf"), BoardText(images));
        // The previous case's image has to go, or it could pass for this one's result and would
        // spoil the check that a failure leaves none.
        fs::remove(Path("radio.img"));
        const it::RunResult r = Wavepress({"-r", Path("board.blf"), "-s", c.window[0], "-l", c.window[1], "-p",
                                           c.window[2], "-f", Path("radio.img")});
        // The line may come on either stream, so both are searched.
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
    // The first two cases both end in a bare -f but differ in -p, and get different messages:
    // without it the parameters as a whole are refused, with it the option is. Three later cases
    // leave out -s, -l and -p in turn, and each has its own hint.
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
        // Compares the whole output, so a further line would fail. The board file is not written
        // in this test, and no message complains of that: the refusal comes before the BLF is
        // read.
        EXPECT_EQ(r.out, "Release Date:2021-9-7\nRelease Version:4.9.1.3\n" + c.lines);
    }
}

TEST(BlfInfoRecord, NewRecordHasTheDefaults)
{
    const auto info = std::make_unique<BlfInfo>();
    EXPECT_EQ(info->FBF_Sector_Size, 0);
    // 0x10000000 is 256 MiB, the default for both split sizes.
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
    // FindImage and MapEnable go through this pointer without a check, so a new record must
    // already have one.
    ASSERT_NE(info->TimDescriptor, nullptr);
}

}  // namespace

namespace {

// Reads a little-endian word; the caller makes sure that four bytes are there. The top byte is
// made unsigned before the shift, because a byte of 0x80 or more moved up by 24 does not fit a
// signed int.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset)
{
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | uint32_t(bytes[offset + 3]) << 24;
}

// The pointer belongs to the record's image list and is good only as long as info is. It is null
// for an unknown id, so a test that is not sure of the id asserts first.
const CImageDescription* FindImage(const BlfInfo& info, const std::string& id)
{
    for (const auto& image : info.TimDescriptor->GetImageList())
        if (image->GetImageId() == id)
            return image.get();
    return nullptr;
}

// Takes the tag as text, in the form TagOf gives, since the map's fields are strings. The type
// check has to come before the cast, which does not check by itself. "missing" cannot be taken for
// "0" or "1", so a lost entry is told from one switched off.
std::string MapEnable(BlfInfo& info, const std::string& tag)
{
    for (const auto& package : info.TimDescriptor->GetExtendedReservedData().Packages)
        if (package->GetErdType() == static_cast<int>(ErdPackageType::ImageMaps))
            for (const auto& map : static_cast<CImageMaps&>(*package).GetMapList())
                if (map->GetFieldValues()[CImageMapInfo::kImageId] == tag)
                    return map->GetFieldValues()[CImageMapInfo::kEnable];
    return "missing";
}

// All maps start with Enable = 1, so a "0" found after a run was put there by the run. The entries
// share one flash address; only the id tells them apart.
std::string ImageMaps(const std::vector<std::string>& ids)
{
    std::string text = "Image_Maps\nNUM_MAPS = " + std::to_string(ids.size()) + "\n";
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string n = std::to_string(i + 1) + "_";
        text += n + "Image_Map_Info\n" + n + "Image_ID = " + TagOf(ids[i]) + "\n" + n + "Image_Type = 0\n" + n +
                "Flash_Address_Lo = 0x00200000\n" + n + "Flash_Address_Hi = 0x00000000\n" + n + "Partition = 0\n" +
                n + "Enable = 1\n" + n + "End_Image_Map_Info\n";
    }
    return text + "End_Image_Maps\n";
}

// The library run on settings given directly, with the program folder in
// the test's temp folder.
class WavepressLibraryTest : public WavepressTest {
public:
    WavepressLibraryTest()
    {
        // The provider holds this object's address and is kept outside it, so it must not outlive
        // the fixture.
        SetProgramFolderProvider([this] { return dir.path(); });
    }
    // Runs before the base class gives up dir, so the provider is gone before the folder it names.
    ~WavepressLibraryTest() override { SetProgramFolderProvider({}); }

    // Fills the settings that the program would take from its command line. The partition is fixed
    // at 0, so boards used with it keep their images there.
    void Configure(CWavepress& wavepress, uint64_t start, uint64_t length) const
    {
        WavepressSettings& s = wavepress.Settings();
        s.BlfPath = Path("board.blf");
        s.RadioImagePath = Path("radio.img");
        s.FlashAddress = start;
        s.FlashLength = length;
        s.Partition = 0;
    }
};

}  // namespace

// The TIM inside the window is rebuilt from the BLF with the outside images
// switched off, and that rebuilt TIM is what the radio image carries.
TEST_F(WavepressTest, WindowWithTimRewritesBlfAndRebuildsTim)
{
    PutImage("tim.bin", 100, 20);
    PutImage("a.bin", 3000, 21);
    PutImage("b.bin", 700, 22);
    // An eMMC board boots its TIM from the boot partition, 1.
    it::WriteText(Path("board.blf"), BoardText({{"TIMH", Path("tim.bin"), "0x0", 1, 1},
                                                {"IMGA", Path("a.bin"), "0x1000", 1, 1},
                                                {"IMGB", Path("b.bin"), "0x100000", 1, 1}}));
    // The window ends at 0x10000: TIMH at 0 and IMGA at 0x1000 are inside, IMGB at 0x100000 is
    // not.
    const it::RunResult r =
        Wavepress({"-r", Path("board.blf"), "-s", "0", "-l", "0x10000", "-p", "1", "-f", Path("radio.img")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Rewrote BLF " + Path("board.blf") + " and its TIM: switched off IMGB (b.bin)\n"),
              std::string::npos)
        << r.out;

    BlfInfo info;
    ASSERT_TRUE(GetBlfInfo(Path("board.blf").c_str(), &info));
    // The image has to stay in the list, only disabled, and the lines below use the pointer.
    ASSERT_NE(FindImage(info, "IMGB"), nullptr);
    EXPECT_FALSE(FindImage(info, "IMGB")->GetImageEnable());
    EXPECT_TRUE(FindImage(info, "IMGA")->GetImageEnable());
    EXPECT_TRUE(FindImage(info, "TIMH")->GetImageEnable());

    const std::vector<uint8_t> tim = it::ReadFile(Path("tim.bin"));
    const std::vector<uint8_t> radio = it::ReadFile(Path("radio.img"));
    // Must hold before the two words are read, and 56 bytes is also the least this test takes for
    // a TIM.
    ASSERT_GE(tim.size(), 56u);
    // tim.bin was 100 random bytes. The Version of the board text in its first word, and the tag
    // of TIMH in the second, show that it was written anew.
    EXPECT_EQ(Word(tim, 0), 0x00030400u) << "the TIM was rebuilt from the BLF";
    EXPECT_EQ(Word(tim, 4), 0x54494D48u);
    // TIMH lies at address 0 and comes first, so offsets in the radio image equal flash addresses
    // here. The size is checked first because both comparisons read that far.
    ASSERT_GE(radio.size(), 0x1000 + 3000u);
    EXPECT_TRUE(std::equal(tim.begin(), tim.end(), radio.begin())) << "the radio image carries the rebuilt TIM";
    const std::vector<uint8_t> a = it::ReadFile(Path("a.bin"));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), radio.begin() + 0x1000));
}

// Outside images carried by a DTIM (Tim_Included above 1, not 5) keep their
// image and lose their image-map entry; the others are switched off.
TEST_F(WavepressLibraryTest, OutsideDtimImagesLoseTheirImageMapEntry)
{
    PutImage("tim.bin", 100, 30);
    PutImage("c.bin", 512, 31);
    PutImage("d.bin", 512, 32);
    // Only the TIM lies in the window of 0x1000 bytes used below; IMGC with Tim_Included 2 and
    // IMGD with 5 are both outside it.
    it::WriteText(Path("board.blf"), BoardText({{"TIMH", Path("tim.bin"), "0x0", 0, 1},
                                                {"IMGC", Path("c.bin"), "0x200000", 0, 2},
                                                {"IMGD", Path("d.bin"), "0x300000", 0, 5}},
                                               ImageMaps({"IMGC", "IMGD"})));
    WavepressApi api = WavepressApi::Default();
    int builds = 0;
    // Stands in for the TIM rebuild, so that the test sees just the change to the BLF. It succeeds
    // only with the expected arguments; with others the run fails and the assertion below reports
    // it.
    api.NTimBuilder = [&builds](const char*, const char* folder, int appendObm, bool all, const char* key) {
        ++builds;
        return folder == nullptr && appendObm == 0 && !all && key == nullptr;
    };
    CWavepress wavepress(api);
    Configure(wavepress, 0, 0x1000);
    ASSERT_TRUE(wavepress.CreateRadioImage());
    // One rebuild for the whole run, not one for each image changed.
    EXPECT_EQ(builds, 1);

    BlfInfo info;
    ASSERT_TRUE(GetBlfInfo(Path("board.blf").c_str(), &info));
    // IMGC keeps its image and loses the map entry, IMGD the other way round. Checking all four
    // values catches a run that switches off both for one image.
    EXPECT_EQ(MapEnable(info, TagOf("IMGC")), "0");
    EXPECT_EQ(MapEnable(info, TagOf("IMGD")), "1");
    EXPECT_TRUE(FindImage(info, "IMGC")->GetImageEnable());
    EXPECT_FALSE(FindImage(info, "IMGD")->GetImageEnable());
}

// A BLF that cannot be rewritten stays as it was, and no radio image is
// made; without the TIM in the window the BLF is never written.
TEST_F(WavepressLibraryTest, FailedRewriteLeavesBlfUntouched)
{
    PutImage("tim.bin", 100, 40);
    PutImage("b.bin", 700, 41);
    const std::string text =
        BoardText({{"TIMH", Path("tim.bin"), "0x0", 0, 1}, {"IMGB", Path("b.bin"), "0x100000", 0, 1}});
    it::WriteText(Path("board.blf"), text);
    // Still readable, so the run gets as far as writing the BLF and fails there.
    ASSERT_EQ(::chmod(Path("board.blf").c_str(), 0444), 0);
    // Root may write a read-only file all the same, so the run has to happen without privileges
    // for the mode to count.
    const bool refused = it::RunUnprivileged(dir.path(), [this] {
        CWavepress wavepress;
        // The window holds the TIM but not IMGB at 0x100000, which is what makes a rewrite
        // necessary.
        Configure(wavepress, 0, 0x1000);
        return !wavepress.CreateRadioImage();
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(it::ReadText(Path("board.blf")), text);
    EXPECT_FALSE(fs::exists(Path("radio.img")));

    // The BLF can be written again, so in the second half the file mode no longer keeps it
    // unchanged.
    ASSERT_EQ(::chmod(Path("board.blf").c_str(), 0644), 0);
    WavepressApi api = WavepressApi::Default();
    // A call is reported as a test failure right here, even if the run were to carry on after the
    // refusal.
    api.SetBlfInfo = [](const char*, BlfInfo*) {
        ADD_FAILURE() << "the BLF is written only for a window holding the TIM";
        return false;
    };
    CWavepress wavepress(api);
    // This window starts at IMGB, and the TIM at address 0 is outside.
    Configure(wavepress, 0x100000, 0x1000);
    EXPECT_TRUE(wavepress.CreateRadioImage());
    EXPECT_EQ(it::ReadText(Path("board.blf")), text);
}

// A 512 MiB image above 4 GiB, a hole file, is streamed through small
// buffers: the copy adds far less than the image to the process's memory.
TEST_F(WavepressLibraryTest, LargeImageAbove4GiBIsStreamed)
{
    constexpr uint64_t kSize = uint64_t(512) << 20;
    {
        // resize_file needs a file that exists. It then extends it without writing data, so the
        // input takes hardly any disk space.
        std::ofstream(Path("big.bin")).close();
        fs::resize_file(Path("big.bin"), kSize);
        // Opened for reading as well as writing, which keeps the length; opened for writing alone,
        // the file would be cut to nothing.
        std::fstream f(Path("big.bin"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(kSize - 3);
        f.write("END", 3);
    }
    it::WriteText(Path("board.blf"), BoardText({{"IMGA", Path("big.bin"), "0x140000000"}}));
    const int64_t growth = it::PeakMemoryGrowth([this] {
        CWavepress wavepress;
        Configure(wavepress, 0x100000000, 0x100000000);
        // A run that fails early would also use little memory, so it has to be told from a good
        // one.
        if (!wavepress.CreateRadioImage())
            throw std::runtime_error("radio image failed");
    });
    // A negative result would pass the limit below unnoticed.
    ASSERT_GE(growth, 0);
    // The limit is 16 MiB, a thirty-second of the image, so a copy held in memory as a whole
    // cannot pass.
    EXPECT_LT(growth, 16 << 20);
    // The image lies at 5 GiB in a window that starts at 4 GiB, yet the result is no longer than
    // the image itself: the file starts at the first image, not at the start of the window.
    EXPECT_EQ(fs::file_size(Path("radio.img")), kSize);
    std::ifstream radio(Path("radio.img"), std::ios::binary);
    // The last three bytes are the only ones that are not zero, so they show that the copy reached
    // the end and did not just set the length.
    radio.seekg(static_cast<std::streamoff>(kSize - 3));
    char tail[3] = {};
    radio.read(tail, 3);
    EXPECT_EQ(std::string(tail, 3), "END");
}

// A window whose run fails leaves the BLF and its TIM byte for byte: an
// overlap is found before anything is rewritten, and a failure after the
// rewrite (here the TIM rebuild) puts both back.
TEST_F(WavepressLibraryTest, FailingWindowLeavesTheBlfByteForByte)
{
    PutImage("tim.bin", 100, 50);
    PutImage("a.bin", 3000, 51);
    PutImage("b.bin", 700, 52);
    // The TIM file has 100 bytes and so ends at 0x64, before IMGA at 0x100, and still the run must
    // report an overlap: more than the bare length of the file counts.
    const std::string overlapping = BoardText({{"TIMH", Path("tim.bin"), "0x0", 0, 1},
                                               {"IMGA", Path("a.bin"), "0x100", 0, 1},
                                               {"IMGB", Path("b.bin"), "0x100000", 0, 1}});
    it::WriteText(Path("board.blf"), overlapping);
    const std::vector<uint8_t> tim = it::ReadFile(Path("tim.bin"));
    {
        CWavepress wavepress;
        Configure(wavepress, 0, 0x1000);
        // The library prints from within this process, so its output is caught here. The capture
        // has to be ended by GetCapturedStdout before the next one starts.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(wavepress.CreateRadioImage());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("a.bin) at 0x0000000100 overlaps image TIMH ("), std::string::npos) << out;
        EXPECT_EQ(it::ReadText(Path("board.blf")), overlapping);
        EXPECT_EQ(it::ReadFile(Path("tim.bin")), tim);
    }

    // IMGA now stands clear of the TIM, and IMGB is outside the window, so this run gets past the
    // overlap check and has to rewrite the BLF.
    const std::string board = BoardText({{"TIMH", Path("tim.bin"), "0x0", 0, 1},
                                         {"IMGA", Path("a.bin"), "0x1000", 0, 1},
                                         {"IMGB", Path("b.bin"), "0x100000", 0, 1}});
    it::WriteText(Path("board.blf"), board);
    WavepressApi api = WavepressApi::Default();
    bool rewritten = false;
    api.NTimBuilder = [&](const char* blf, const char*, int, bool, const char*) {
        // Looks at the file on disk at the moment of the rebuild. Without this, a run that had
        // changed nothing yet would pass the checks for restored files as well.
        rewritten = it::ReadText(blf) != board;
        // Spoils the TIM before failing, so that the comparison below holds only if the run puts
        // the TIM back too.
        it::WriteText(Path("tim.bin"), "a TIM half written");
        return false;
    };
    CWavepress wavepress(api);
    Configure(wavepress, 0, 0x10000);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(wavepress.CreateRadioImage());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rewritten) << "the BLF was rewritten before the TIM rebuild";
    EXPECT_EQ(it::ReadText(Path("board.blf")), board) << out;
    EXPECT_EQ(it::ReadFile(Path("tim.bin")), tim);
    // The user is told that the BLF was put back, since the run had already changed it.
    EXPECT_NE(out.find("Put " + Path("board.blf") + " back as it was\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(Path("radio.img")));
}

// The gap before an image at 1 TiB is left as a hole: the radio image has
// its full length but takes no more disk than its images.
TEST_F(WavepressTest, GapsAreHolesThatTakeNoDisk)
{
    PutImage("a.bin", 1000, 60);
    PutImage("b.bin", 512, 61);
    it::WriteText(Path("board.blf"),
                  BoardText({{"IMGA", Path("a.bin"), "0x0"}, {"IMGB", Path("b.bin"), "0x10000000000"}}));
    // The window is 2 TiB long, so that IMGB at 1 TiB lies inside it.
    const it::RunResult r = Wavepress({"-r", Path("board.blf"), "-s", "0", "-l", "0x20000000000", "-p", "0", "-f",
                                       Path("radio.img")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(Path("radio.img").c_str(), &st), 0);
    // The start of b.bin, 2 to the power of 40, plus its 512 bytes. The gap counts in the length
    // although nothing is stored for it.
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), (uint64_t(1) << 40) + 512);
    // st_blocks counts units of 512 bytes. 1 MiB leaves the file system room for its own block
    // size and is still far below the length.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t(1) << 20);
    std::ifstream radio(Path("radio.img"), std::ios::binary);
    std::vector<char> head(1024);
    radio.read(head.data(), 1024);
    const std::vector<uint8_t> a = it::ReadFile(Path("a.bin"));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), reinterpret_cast<const uint8_t*>(head.data())));
    // a.bin ends at 1000, so the filling up to 1024 is real data and not part of the hole.
    EXPECT_EQ(static_cast<uint8_t>(head[1000]), 0xFF);
    // Half of 1 TiB, well inside the gap.
    radio.seekg(static_cast<std::streamoff>(uint64_t(1) << 39));
    // Starts as 1, so that a read that fails cannot pass for the expected zero.
    char middle = 1;
    radio.read(&middle, 1);
    EXPECT_EQ(middle, 0);
}

// The example board's window of its U-Boot fails: the image map places the
// CP DTIM at U-Boot's own address. The run says so, naming both files.
TEST(WavepressExample, RefusedWindowSaysWhy)
{
    it::TempDir dir;
    // The run gets a copy, because Wavepress may rewrite the BLF and the TIM it is given.
    fs::copy(std::string(IT_EXAMPLES) + "/board_trusted", dir / "board", fs::copy_options::recursive);
    const it::RunResult r = it::Run({WAVEPRESS_PATH, "-r", dir / "board/board.blf", "-s", "0x800000", "-l",
                                     "0x100000", "-p", "1", "-f", dir / "radio.img"});
    EXPECT_EQ(r.exitCode, 1);
    // The window runs from 0x800000 up to 0x900000, and both images claim its first address. The
    // message has to name the two files, since the addresses alone would not tell the user which
    // entries collide.
    EXPECT_NE(r.out.find("/DTim.CP) at 0x0000800000 overlaps image OSLO (" + dir / "board/images/uboot.bin" + ")"),
              std::string::npos)
        << r.out;
}
