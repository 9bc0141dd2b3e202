#include "imagetools/flash/fbf_file.h"

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/flash_device.h"
#include "imagetools/flash/flash_image.h"
#include "imagetools/flash/flasher_binary.h"

#include "fbf_board_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fbf_file_test {

using fbftest::PutU16;
using fbftest::PutU32;
using fbftest::XorWords;
namespace fs = std::filesystem;

std::string Str(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t multiple)
{
    while (bytes.size() % multiple)
        bytes.push_back(0xFF);
    return bytes;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t size)
{
    return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(offset),
                                bytes.begin() + static_cast<ptrdiff_t>(offset + size));
}

// Builds the board's one device, lays it out and dumps it with the tag.
struct Made {
    std::vector<uint8_t> entry;
    uint32_t result = 0;
};
Made LayOutAndDump(fbftest::Board& board, const std::string& entryName, const std::string& tag, int32_t slot = 7,
                   uint16_t sectorSize = 4096)
{
    Made made;
    CFBF_File fbf(board.blf, 2, 0, false);
    fbf.SetSectorSize(sectorSize);
    FlasherBinaryList sources;
    EXPECT_TRUE(fbf.BuildFlashDevices(sources, board.parser.GetTimDescriptor().GetImageList(),
                                      board.parser.GetEraseOnlyAreas(), 0, 0, 0x1234, 1));
    made.result = fbf.createVirtualFBF(&sources, 0);
    try {
        fbf.DumpToFbfFile(entryName, tag, slot);
    } catch (const CZMRBHDexception& e) {
        ADD_FAILURE() << e.GetMessage();
    }
    made.entry = fbftest::EntryBytes(entryName);
    return made;
}

class FbfLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = it::RandomBytes(10, 1);
        b = it::RandomBytes(5000, 2);
        board = fbftest::MakeBoard("one_device.blf", {{"a.bin", Str(a)}, {"b.bin", Str(b)}});
        fbftest::OpenContainer(board->dir);
        entryName = board->dir / "temp/FBF0_h.bin";
    }
    void TearDown() override { GetBinFileWriter().Reset(); }
    // Builds the board's device and lays it out.
    void BuildAndLayOut(CFBF_File& fbf, uint32_t expected = 5012)
    {
        FlasherBinaryList sources;
        ASSERT_TRUE(fbf.BuildFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(),
                                          board->parser.GetEraseOnlyAreas(), 0, 0, 0, 0));
        ASSERT_EQ(fbf.createVirtualFBF(&sources, 0), expected);
    }

    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    std::unique_ptr<fbftest::Board> board;
    std::string entryName;
};

// The whole header block and the data sectors of one device with a 10-byte
// and a 5000-byte image, against bytes laid out from the format's tables.
TEST_F(FbfLayout, OneDeviceHeaderBlockAndDataMatchTheLayout)
{
    const Made made = LayOutAndDump(*board, entryName, "FBF0");
    ASSERT_EQ(made.entry.size(), 4u + 4096 + 8192 + 4096);
    EXPECT_EQ(Str(Slice(made.entry, 0, 4)), "FBF0");

    std::vector<uint8_t> golden(4096, 0);
    std::memcpy(golden.data(), "Velkora_FBF", 12);
    PutU16(golden, 24, 0x40);  // Spare_Area_Size of device 0
    PutU16(golden, 32, 11);
    PutU16(golden, 34, 4096);
    const uint32_t total = 5000 + 12;
    PutU32(golden, 36, total);
    PutU32(golden, 40, total);
    PutU32(golden, 44, total);
    PutU32(golden, 48, 0);
    PutU32(golden, 52, 1);
    PutU32(golden, 56, 1);
    PutU32(golden, 60, 76);
    // Device header at 76.
    const size_t d = 76;
    PutU32(golden, d + 4, 0);           // Processor_Number: VESTAL has no digits
    PutU32(golden, d + 8, 1);           // OWRT
    PutU32(golden, d + 76, 0x1234);     // Flash_NandID
    PutU32(golden, d + 92, 4);          // "3,5 - 7"
    PutU32(golden, d + 96, 3);
    PutU32(golden, d + 100, 5);
    PutU32(golden, d + 104, 6);
    PutU32(golden, d + 108, 7);
    PutU32(golden, d + 224, 1);         // ProductionMode
    golden[d + 228] = 1;                // UE_Boot_Option
    golden[d + 229] = 8;                // VESTAL
    golden[d + 230] = 1;                // BBCS Enabled
    PutU32(golden, d + 240, 2);
    // Entries in reverse TIM order: B at 320, A at 372.
    auto entry = [&](size_t at, uint32_t id, uint32_t partition, uint32_t erase, uint32_t commands, uint32_t first,
                     uint32_t length, uint32_t address, uint32_t checksum) {
        const uint32_t words[13] = {id,      1,        partition,  erase,      commands,   first,   length,
                                    address, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, checksum};
        for (int i = 0; i < 13; ++i)
            PutU32(golden, at + 4 * i, words[i]);
    };
    entry(320, 0x494D4742, 0, 0x2000, 0x03, 1, 5000, 0x200000, XorWords(b));
    entry(372, 0x494D4741, 1, 10, 0x33, 3, 12, 0x100000, XorWords(a));
    EXPECT_EQ(Slice(made.entry, 4, 4096), golden);
    EXPECT_EQ(made.result, total);

    // B from sector 1, padded to two sectors; A in sector 3.
    EXPECT_EQ(Slice(made.entry, 4 + 4096, 8192), Padded(b, 8192));
    EXPECT_EQ(Slice(made.entry, 4 + 3 * 4096, 4096), Padded(a, 4096));
}

TEST_F(FbfLayout, ExtractedEntrySplitsBackIntoBothImages)
{
    LayOutAndDump(*board, entryName, "");
    ASSERT_TRUE(GetBinFileWriter().ExtractEntry(entryName));
    EXPECT_EQ(CFBF_File::SplitFbfFile(entryName), 0);
    EXPECT_EQ(it::ReadFile(entryName + "_0x00200000.bin"), b);
    // The image went in as its length rounded up to 4 bytes.
    EXPECT_EQ(it::ReadFile(entryName + "_0x00100000_1.bin"), Padded(a, 4));
    // The parts are ordinary new files: readable as the umask allows, not
    // owner-only.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((entryName + "_0x00200000.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(FbfLayout, SectorRoundingAtTheBlockSize)
{
    // One sector exactly, then one byte more: two sectors, the second 0xFF
    // but for that byte.
    for (const size_t size : {size_t(4096), size_t(4097)}) {
        SCOPED_TRACE(size);
        GetBinFileWriter().Reset();
        auto one = it::RandomBytes(size, 3);
        auto b2 = fbftest::MakeBoard("one_device.blf", {{"a.bin", Str(one)}, {"b.bin", Str(one)}},
                                     {{"2_Image_Enable = 1", "2_Image_Enable = 0"}});
        fbftest::OpenContainer(b2->dir);
        const Made made = LayOutAndDump(*b2, b2->dir / "temp/x.bin", "");
        const size_t sectors = size == 4096 ? 1 : 2;
        ASSERT_EQ(made.entry.size(), 4096 * (1 + sectors));
        EXPECT_EQ(Slice(made.entry, 4096, 4096 * sectors), Padded(Padded(one, 4), 4096));
    }
}

TEST_F(FbfLayout, HeaderBlockRoomIsCheckedBeforeAnythingIsWritten)
{
    // A 512-byte header block holds 76 + 244 + 3 x 52 bytes; the fourth
    // entry does not fit.
    std::vector<std::unique_ptr<EraseOnlyArea>> areas;
    for (int i = 0; i < 2; ++i) {
        auto area = std::make_unique<EraseOnlyArea>();
        area->FlashStartAddress = "0x" + std::to_string(i + 1) + "000000";
        area->Size = "0x1000";
        area->Enable = 1;
        areas.push_back(std::move(area));
    }
    for (const size_t eraseAreas : {size_t(1), size_t(2)}) {
        SCOPED_TRACE(eraseAreas);
        GetBinFileWriter().Reset();
        fbftest::OpenContainer(board->dir);
        std::vector<std::unique_ptr<EraseOnlyArea>> some;
        for (size_t i = 0; i < eraseAreas; ++i)
            some.push_back(std::make_unique<EraseOnlyArea>(*areas[i]));
        CFBF_File fbf(board->blf, 2, 0, false);
        fbf.SetSectorSize(512);
        FlasherBinaryList sources;
        ASSERT_TRUE(fbf.BuildFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(), some, 0, 0, 0, 0));
        if (eraseAreas == 1) {
            EXPECT_NE(fbf.createVirtualFBF(&sources, 0), 0u);
            continue;
        }
        EXPECT_THROW(fbf.createVirtualFBF(&sources, 0), CZMRBHDexception);
        EXPECT_THROW(fbf.DumpToFbfFile(board->dir / "temp/big.bin", "", 1), CZMRBHDexception);
        EXPECT_FALSE(GetBinFileWriter().Exists(board->dir / "temp/big.bin"));
    }
}

TEST_F(FbfLayout, ASecondDumpUnderOneNameIsRefused)
{
    LayOutAndDump(*board, entryName, "");
    CFBF_File again(board->blf, 2, 0, false);
    BuildAndLayOut(again);
    EXPECT_THROW(again.DumpToFbfFile(entryName, "", 8), CZMRBHDexception);
}

// The entries of a layout point at the sources the device took; a second
// layout would attach others and leave them pointing at nothing. It is
// refused, and the first layout still dumps whole.
TEST_F(FbfLayout, ASecondLayoutIsRefusedAndTheFirstStillDumps)
{
    CFBF_File fbf(board->blf, 2, 0, false);
    BuildAndLayOut(fbf);
    FlasherBinaryList none;
    EXPECT_THROW(fbf.createVirtualFBF(&none, 0), CZMRBHDexception);
    fbf.DumpToFbfFile(entryName, "", 7);
    const std::vector<uint8_t> entry = fbftest::EntryBytes(entryName);
    ASSERT_EQ(entry.size(), 4u * 4096);
    EXPECT_EQ(fbf::GetU32(entry.data() + 76 + 240), 2u);
    EXPECT_EQ(Slice(entry, 4096, 8192), Padded(b, 8192));
    EXPECT_EQ(Slice(entry, 3 * 4096, 4096), Padded(a, 4096));
}

// The data pass writes each image from the sector its entry names; data
// that would start anywhere else stop the dump before a byte is written.
TEST_F(FbfLayout, ImageDataOffTheirSectorsAreRefused)
{
    CFBF_File fbf(board->blf, 2, 0, false);
    BuildAndLayOut(fbf);
    CBinFileWriter& writer = GetBinFileWriter();
    ASSERT_TRUE(writer.Write(nullptr, 1, 0, entryName));
    std::vector<uint8_t> header = fbf.GetHeaderBlock();
    std::vector<uint8_t> buffer;
    uint32_t sector = 2;
    EXPECT_THROW(fbf.GetDevices()[0]->WriteImageData(sector, buffer, header, entryName, 9), CZMRBHDexception);
    EXPECT_EQ(writer.GetEntrySize(entryName), 0u);
}

// The dump works in pieces of at most 1 MiB whatever the sector size (it
// once took 2048 sectors at once: 120 MiB at 0xF000-byte sectors).
TEST_F(FbfLayout, DumpMemoryDoesNotGrowWithTheSectorSize)
{
    const int64_t growth = it::PeakMemoryGrowth([&] {
        CFBF_File fbf(board->blf, 2, 0, false);
        fbf.SetSectorSize(0xF000);
        FlasherBinaryList sources;
        if (!fbf.BuildFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(), {}, 0, 0, 0, 0) ||
            fbf.createVirtualFBF(&sources, 0) == 0)
            throw std::runtime_error("no layout");
        fbf.DumpToFbfFile(entryName, "", 7);
    });
    EXPECT_GE(growth, 0);
    EXPECT_LT(growth, int64_t(24) << 20);
}

// ---- Files that share image data through one shared-range slot --------------

// Sources go in reverse list order: TIM4 first and TIMH last are written
// with the plain write, the image between them through the shared range.
std::unique_ptr<fbftest::Board> TimBracketedBoard(const std::string& version)
{
    return fbftest::MakeBoard(
        "one_device.blf",
        {{"timh.bin", std::string(300, 'H')}, {"b.bin", std::string(5000, 'x')}, {"tim4.bin", std::string(200, '4')}},
        {{"V2.0.0", version},
         {"Number_of_Images = 2", "Number_of_Images = 3"},
         {"1_Image_Image_ID = 0x494D4741", "1_Image_Image_ID = 0x54494D48"},
         {"1_Image_ID_Name = IMGA", "1_Image_ID_Name = TIMH"},
         {"1_Image_Path = a.bin", "1_Image_Path = timh.bin"},
         {"1_Image_Partition_Number = 1", "1_Image_Partition_Number = 0"},
         {"2_Image_Next_Image_ID = 0xFFFFFFFF", "2_Image_Next_Image_ID = 0x54494D34"},
         {"2_Image_Partition_Number = 0",
          "2_Image_Partition_Number = 0\n3_Image_Enable = 1\n3_Image_Tim_Included = 1\n"
          "3_Image_Image_ID = 0x54494D34\n3_Image_ID_Name = TIM4\n3_Image_Next_Image_ID = 0xFFFFFFFF\n"
          "3_Image_Path = tim4.bin\n3_Image_Flash_Entry_Address = 0x300000\n3_Image_Load_Address = 0x03000000\n"
          "3_Image_Type = RAW\n3_Image_Partition_Number = 3"}});
}

// What an FBF entry must hold: its header block, then each source's file
// padded to whole sectors in source order.
std::vector<uint8_t> ExpectedEntry(const std::vector<uint8_t>& entry, const fbftest::Board& board,
                                   const std::vector<std::string>& files)
{
    std::vector<uint8_t> expected = Slice(entry, 0, 4096);
    for (const std::string& name : files) {
        const auto data = Padded(Padded(it::ReadFile(board.dir / name), 4), 4096);
        expected.insert(expected.end(), data.begin(), data.end());
    }
    return expected;
}

TEST(FbfSharedRange, TimsAreWrittenPlainAndTheImagesBetweenShared)
{
    auto board = TimBracketedBoard("V2.0.0");
    fbftest::OpenContainer(board->dir);
    const std::string first = board->dir / "temp/FBF0_h.bin", second = board->dir / "temp/FBF1_h.bin";
    const std::string container = board->dir / "temp/BinFile.bin";
    LayOutAndDump(*board, first, "", 5);
    const auto size = fs::file_size(container);
    EXPECT_EQ(size, 4096u * (1 + 1 + 2 + 1));

    // Other TIMs of the same sizes, the same image between them: the second
    // file adds its header and its own TIMs, and takes the image from the
    // first file's range.
    fbftest::WriteImage(*board, "timh.bin", std::vector<uint8_t>(300, 'h'));
    fbftest::WriteImage(*board, "tim4.bin", std::vector<uint8_t>(200, '$'));
    const Made made = LayOutAndDump(*board, second, "", 5);
    EXPECT_EQ(fs::file_size(container), size + 4096u * 3);
    EXPECT_EQ(made.entry, ExpectedEntry(made.entry, *board, {"tim4.bin", "b.bin", "timh.bin"}));
    EXPECT_EQ(Slice(fbftest::EntryBytes(first), 4096, 4096), Padded(std::vector<uint8_t>(200, '4'), 4096));
}

// A slot is shared only by files whose shared images are the same files at
// the same sectors: another board's images on a used slot are written into
// their own entry instead of taking the first board's data.
TEST(FbfSharedRange, OtherImagesOnAUsedSlotKeepTheirOwnData)
{
    auto one = fbftest::MakeBoard("one_device.blf", {{"a.bin", std::string(10, 'a')}, {"b.bin", std::string(5000, 'b')}});
    auto two = fbftest::MakeBoard("one_device.blf", {{"a.bin", std::string(10, 'A')}, {"b.bin", std::string(5000, 'B')}});
    fbftest::OpenContainer(one->dir);
    const std::string first = one->dir / "temp/FBF0_h.bin", second = one->dir / "temp/FBF1_h.bin",
                      third = one->dir / "temp/FBF2_h.bin";
    LayOutAndDump(*one, first, "FBF0", 3);
    const Made other = LayOutAndDump(*two, second, "", 3);
    EXPECT_EQ(Slice(other.entry, 4096, 3 * 4096),
              Slice(ExpectedEntry(other.entry, *two, {"b.bin", "a.bin"}), 4096, 3 * 4096));
    // The first board again on the same slot shares its range.
    const std::string container = one->dir / "temp/BinFile.bin";
    const auto size = fs::file_size(container);
    const Made same = LayOutAndDump(*one, third, "", 3);
    EXPECT_EQ(fs::file_size(container), size + 4096u);
    EXPECT_EQ(same.entry, ExpectedEntry(same.entry, *one, {"b.bin", "a.bin"}));
}

// In the BLF versions that count flash addresses in 512-byte blocks, the TIM
// keeps byte addresses for partition 3 and the boot images TIMH, OBMI, QSMI
// and TZII, but their FBF entries take the block address too; every other
// image takes its TIM address (a block address in those versions).
TEST(FbfPlacement, BlockAddressVersionsGiveBootImagesBlockAddresses)
{
    struct Case {
        const char* version;
        uint32_t timh, image, partition3;
    };
    const Case cases[] = {
        {"V2.0.0", 0x100000, 0x200000, 0x300000},
        {"V2.1.0", 0x800, 0x1000, 0x1800},
        {"V2.2.0", 0x800, 0x1000, 0x1800},
        {"V3.0.0", 0x100000, 0x200000, 0x300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        auto board = TimBracketedBoard(c.version);
        EXPECT_EQ(std::stoull(board->parser.GetTimDescriptor().GetImageList().at(0)->GetTimFlashEntryAddress(), nullptr, 16),
                  0x100000u);
        CFBF_File fbf(board->blf, 2, 0, false);
        FlasherBinaryList sources;
        ASSERT_TRUE(fbf.BuildFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(), {}, 0, 0, 0, 0));
        ASSERT_NE(fbf.createVirtualFBF(&sources, 0), 0u);
        const auto& images = fbf.GetDevices().at(0)->Images();
        ASSERT_EQ(images.size(), 3u);
        EXPECT_EQ(images[0]->GetFlashStartAddress(), c.partition3);  // TIM4, partition 3
        EXPECT_EQ(images[1]->GetFlashStartAddress(), c.image);
        EXPECT_EQ(images[2]->GetFlashStartAddress(), c.timh);
    }
}

// A differential-upgrade piece carries its patch address in its entry;
// images without one carry all ones, and an address past 32 bits is refused.
TEST(FbfPlacement, PatchFlashAddressGoesIntoTheEntry)
{
    auto board = fbftest::MakeBoard("one_device.blf", {{"a.bin", "aaaa"}, {"b.bin", "bbbbbbbb"}});
    board->parser.GetTimDescriptor().GetImageList().at(0)->SetPatchFlashAddress("0x00A40000");
    {
        CFBF_File fbf(board->blf, 2, 0, false);
        FlasherBinaryList sources;
        ASSERT_TRUE(fbf.BuildFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(), {}, 0, 0, 0, 0));
        ASSERT_NE(fbf.createVirtualFBF(&sources, 0), 0u);
        const std::vector<uint8_t>& block = fbf.GetHeaderBlock();
        EXPECT_EQ(fbf::GetU32(block.data() + 320 + 32), 0xFFFFFFFFu);  // B: none
        EXPECT_EQ(fbf::GetU32(block.data() + 372 + 32), 0x00A40000u);  // A
    }
    board->parser.GetTimDescriptor().GetImageList().at(0)->SetPatchFlashAddress("0x100000000");
    CFBF_File fbf(board->blf, 2, 0, false);
    FlasherBinaryList sources;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fbf.BuildFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(), {}, 0, 0, 0, 0));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("does not fit 32 bits"), std::string::npos);
}

// Erase-only entries come first in reverse area order; in the block-address
// BLF versions their start becomes a 512-byte block number.
TEST(FbfPlacement, EraseOnlyEntriesPrecedeImagesAndFollowTheBlfVersion)
{
    for (const char* version : {"V2.0.0", "V2.2.0"}) {
        SCOPED_TRACE(version);
        auto board = fbftest::MakeBoard("one_device.blf", {{"a.bin", "aaaa"}, {"b.bin", "bbbbbbbb"}},
                                        {{"V2.0.0", version}});
        std::vector<std::unique_ptr<EraseOnlyArea>> areas;
        for (const char* start : {"0x0000400000", "0x0000800000"}) {
            auto area = std::make_unique<EraseOnlyArea>();
            area->FlashStartAddress = start;
            area->Size = "0x3000";
            area->Partition = 4;
            area->Enable = 1;
            areas.push_back(std::move(area));
        }
        CFBF_File fbf(board->blf, 2, 0, false);
        FlasherBinaryList sources;
        ASSERT_TRUE(fbf.BuildFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(), areas, 0, 0, 0, 0));
        ASSERT_EQ(fbf.createVirtualFBF(&sources, 0), 12u);
        const auto& images = fbf.GetDevices().at(0)->Images();
        ASSERT_EQ(images.size(), 4u);
        EXPECT_EQ(fbf.GetDevices()[0]->GetImageCount(), 4u);
        const bool blocks = std::string(version) == "V2.2.0";
        EXPECT_EQ(images[0]->GetFlashStartAddress(), blocks ? 0x4000u : 0x800000u);
        EXPECT_EQ(images[1]->GetFlashStartAddress(), blocks ? 0x2000u : 0x400000u);
        for (int e = 0; e < 2; ++e) {
            EXPECT_EQ(images[e]->GetCommands(), 2u);
            EXPECT_EQ(images[e]->GetLength(), 0u);
            EXPECT_EQ(images[e]->GetFirstSector(), 0u);
            EXPECT_EQ(images[e]->GetImageStruct().Flash_erase_size, 0x3000u);
            EXPECT_EQ(images[e]->GetImageStruct().ChecksumFormatVersion2, 0u);
            EXPECT_EQ(images[e]->GetPartition(), 4u);
        }
        EXPECT_EQ(images[2]->GetImageId(), 0x494D4742u);  // B
        EXPECT_EQ(images[3]->GetImageId(), 0x494D4741u);  // A
        // Erase-only entries count in no total.
        EXPECT_EQ(fbf.GetMasterHeader().Number_of_Bytes_To_Erase, 12u);
    }
}

// On NAND the images inside the first flash block travel in the TIM file,
// except TIMH, which stays in the FBF, and a rom-copy programmer's
// whole-flash image (BOOT), which no TIM carries.
TEST(FbfPlacement, NandFirstBlockImagesAreLeftOutButTimhAndBoot)
{
    const struct Case {
        const char* tag;
        const char* name;
        uint32_t kept;  // the one source left, besides the second image's
    } cases[] = {{"0x54494D48", "TIMH", 0x54494D48u}, {"0x424F4F54", "BOOT", 0x424F4F54u}, {"0x4F424D49", "OBMI", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = fbftest::MakeBoard(
            "one_device.blf", {{"a.bin", "aaaa"}, {"b.bin", "bbbbbbbb"}},
            {{"Flash_Family = eMMC", "Flash_Family = NAND"},
             {"Flash_Block_Size = 0x80000", "Flash_Block_Size = 0x20000"},
             {"1_Image_Image_ID = 0x494D4741", std::string("1_Image_Image_ID = ") + c.tag},
             {"1_Image_ID_Name = IMGA", std::string("1_Image_ID_Name = ") + c.name},
             {"1_Image_Flash_Entry_Address = 0x100000", "1_Image_Flash_Entry_Address = 0x0"},
             {"2_Image_Flash_Entry_Address = 0x200000", "2_Image_Flash_Entry_Address = 0x10000"}});
        CFBF_File fbf(board->blf, 2, 0, false);
        FlasherBinaryList sources;
        ASSERT_TRUE(fbf.BuildFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(), {}, 0, 0, 0, 0));
        if (c.kept == 0) {
            EXPECT_TRUE(sources.empty());
            continue;
        }
        ASSERT_EQ(sources.size(), 1u);
        EXPECT_EQ(sources[0]->GetImageId(), c.kept);
    }
}

TEST(FbfPlacement, YaffsImagesThatCannotBeConvertedAreRefusedBeforeLayout)
{
    // The current form knows no page+spare geometry, so a YAFFS image would
    // have its sectors counted and no data written.
    auto board = fbftest::MakeBoard("one_device.blf", {{"a.bin", std::string(2112, 'y')}, {"b.bin", "bbbb"}},
                                    {{"1_Image_Type = UBIFS", "1_Image_Type = YAFFS"}});
    CFBF_File fbf(board->blf, 2, 0, false);
    FlasherBinaryList sources;
    testing::internal::CaptureStdout();
    const bool built = fbf.BuildFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(), {}, 0, 0, 0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(built);
    EXPECT_TRUE(sources.empty());
    EXPECT_NE(out.find("YAFFS image"), std::string::npos) << out;
    EXPECT_EQ(fbf.createVirtualFBF(&sources, 0), 0u);
}

TEST(FbfPlacement, MissingImageFileFailsTheBuild)
{
    auto board = fbftest::MakeBoard("one_device.blf", {{"a.bin", "aaaa"}, {"b.bin", "bbbb"}});
    fs::remove(board->dir / "b.bin");
    CFBF_File fbf(board->blf, 2, 0, false);
    FlasherBinaryList sources;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fbf.BuildFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(), {}, 0, 0, 0, 0));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Unable to open file: "), std::string::npos);
    EXPECT_FALSE(fbf.IsBuilt());
}

// The old (ORMONDx) form: 100-byte header, 132-byte device header with its
// flash sections, 28-byte entries, a page+spare image converted for NAND
// subtype 0 whose checksum lands in its own entry behind the erase-only one.
TEST(FbfOrmondx, GoldenFileOfTheOldForm)
{
    std::vector<uint8_t> raw = it::RandomBytes(10, 5);
    std::vector<uint8_t> yaffs = it::RandomBytes(2 * 2112, 6);
    auto board = fbftest::MakeBoard("ormondx.blf", {{"raw.bin", Str(raw)}, {"yaffs.bin", Str(yaffs)}});
    fbftest::OpenContainer(board->dir);
    const std::string name = board->dir / "temp/FBF_h.bin";
    {
        CFBF_File fbf(board->blf, 2, 0, false);
        FlasherBinaryList sources;
        ASSERT_TRUE(fbf.BuildOrmondxFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(),
                                                 board->parser.GetEraseOnlyAreas()));
        EXPECT_EQ(fbf.GetSectorSize(), 4096);
        EXPECT_EQ(fbf.createOrmondxVirtualFBF(&sources, 0), 4234u);
        fbf.DumpToFbfFile(name, "", 3);
    }
    const std::vector<uint8_t> entry = fbftest::EntryBytes(name);
    ASSERT_EQ(entry.size(), 4u * 4096);

    // Page+spare conversion, subtype 0: the page as it is, then a spare area
    // of 0xFF with the unit's first 38 spare bytes at offset 2.
    std::vector<uint8_t> converted;
    for (size_t unit = 0; unit < 2; ++unit) {
        const uint8_t* in = yaffs.data() + unit * 2112;
        converted.insert(converted.end(), in, in + 2048);
        std::vector<uint8_t> spare(64, 0xFF);
        std::copy(in + 2048, in + 2048 + 38, spare.begin() + 2);
        converted.insert(converted.end(), spare.begin(), spare.end());
    }

    std::vector<uint8_t> golden(4096, 0);
    std::memcpy(golden.data(), "Velkora_FBF", 12);
    PutU16(golden, 24, 64);
    PutU16(golden, 32, 10);
    PutU16(golden, 34, 4096);
    PutU32(golden, 36, 4234);
    PutU32(golden, 40, 4234);
    PutU32(golden, 44, 4234);
    PutU32(golden, 52, 1);
    PutU32(golden, 56, 1);
    PutU32(golden, 60, 100);
    // Device header at 100: section 0 {64 blocks, 0x20000, start 0, 0,
    // reserve = Number_of_Blocks_0, spare 64}; section 1 cleared.
    PutU32(golden, 100 + 40, 64);
    PutU32(golden, 100 + 44, 0x20000);
    PutU32(golden, 100 + 48, 0);
    PutU32(golden, 100 + 56, 64);
    PutU32(golden, 100 + 60, 64);
    golden[100 + 124] = 3;
    golden[100 + 130] = 0;  // NAND, 2048-byte pages, flash type 4
    auto entryAt = [&](size_t index, std::array<uint32_t, 7> words) {
        for (int i = 0; i < 7; ++i)
            PutU32(golden, 232 + 28 * index + 4 * i, words[i]);
    };
    entryAt(0, {0x20000, 2, 0, 0, 0x100000, 0x20000, 0});
    entryAt(1, {4224, 0x02000023, 1, 4224, 0x7FF000, 0x20000, XorWords(converted)});
    entryAt(2, {10, 0x03, 3, 10, 0x40000, 0x20000, XorWords(raw)});
    EXPECT_EQ(Slice(entry, 0, 4096), golden);
    EXPECT_EQ(Slice(entry, 4096, 8192), Padded(converted, 8192));
    EXPECT_EQ(Slice(entry, 3 * 4096, 4096), Padded(raw, 4096));
}

TEST(FbfOrmondx, ImagesOutsideEverySectionRunAreRefused)
{
    // The page+spare image runs from 0x7FF000 past 0x800000, where section 0
    // ends; section 1 no longer follows it directly.
    auto board = fbftest::MakeBoard("ormondx.blf", {{"raw.bin", "0123456789"}, {"yaffs.bin", std::string(4224, 'y')}},
                                    {{"Start_Address_1 = 0x800000", "Start_Address_1 = 0x900000"}});
    CFBF_File fbf(board->blf, 2, 0, false);
    FlasherBinaryList sources;
    ASSERT_TRUE(fbf.BuildOrmondxFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(), {}));
    try {
        fbf.createOrmondxVirtualFBF(&sources, 0);
        FAIL() << "an image across a gap between sections was placed";
    } catch (const CZMRBHDexception& e) {
        EXPECT_EQ(e.GetMessage().rfind("No space for image: ", 0), 0u) << e.GetMessage();
    }
}

TEST(FbfOrmondx, MissingSectorSizeIsRefused)
{
    auto board = fbftest::MakeBoard("ormondx.blf", {{"raw.bin", "0123456789"}, {"yaffs.bin", std::string(2112, 'y')}},
                                    {{"FBF_Sector_Size = 0x1000", ""}});
    CFBF_File fbf(board->blf, 2, 0, false);
    FlasherBinaryList sources;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fbf.BuildOrmondxFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(), {}));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("FBF_Sector_Size"), std::string::npos);
}

// ---- Splitting files that did not come from this writer ----------------------

class FbfSplit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A sound file: one device, three entries (a 6-byte image in sector
        // 1, an erase-only area as the writer makes it: the erase command,
        // sector 0, no data; an entry that asks for nothing).
        file.assign(2 * 4096, 0xFF);
        std::fill(file.begin(), file.begin() + 4096, 0);
        std::memcpy(file.data(), "Velkora_FBF", 12);
        PutU16(file, 32, 11);
        PutU16(file, 34, 4096);
        PutU32(file, 36, 6);             // Bytes_To_Program
        PutU32(file, 52, 1);
        PutU32(file, 60, 76);
        PutU32(file, 76 + 240, 3);
        PutEntry(0, 3, 1, 6, 0xA000);
        PutEntry(1, 2, 0, 0, 0xC000);
        PutEntry(2, 4, 0, 0, 0xB000);  // neither bit 0 nor bit 1: nothing to copy
        std::memcpy(file.data() + 4096, "sixsix", 6);
    }

    // Image entry j of the one device: commands, First_Sector, length and
    // Flash_Start_Address; every other field zero.
    void PutEntry(size_t j, uint32_t commands, uint32_t first, uint32_t length, uint32_t address)
    {
        const size_t at = 320 + 52 * j;
        std::fill(file.begin() + static_cast<ptrdiff_t>(at), file.begin() + static_cast<ptrdiff_t>(at + 52), 0);
        PutU32(file, at + 16, commands);
        PutU32(file, at + 20, first);
        PutU32(file, at + 24, length);
        PutU32(file, at + 28, address);
    }

    // Splits `bytes` and returns the output files made; the result must be
    // 0 when a file is made and -1 (refused) otherwise.
    std::vector<std::string> Split(const std::vector<uint8_t>& bytes, std::string* out = nullptr)
    {
        it::TempDir dir;
        const std::string path = dir / "in.fbf";
        it::WriteFile(path, bytes);
        testing::internal::CaptureStdout();
        result = CFBF_File::SplitFbfFile(path);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (out)
            *out = printed;
        std::vector<std::string> made;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename() != "in.fbf") {
                made.push_back(e.path().filename().string());
                if (e.path().filename() == "in.fbf_0x0000a000.bin") {
                    EXPECT_EQ(it::ReadText(e.path().string()), "sixsix");
                }
            }
        EXPECT_EQ(result, made.empty() ? -1 : 0);
        return made;
    }

    std::vector<uint8_t> file;
    int result = 0;
};

TEST_F(FbfSplit, SoundFileGivesOneFilePerEntryToProgramOrErase)
{
    std::string out;
    EXPECT_EQ(Split(file, &out), (std::vector<std::string>{"in.fbf_0x0000a000.bin", "in.fbf_0x0000c000.bin"}));
    EXPECT_NE(out.find("MasterBlockHeader.nOfDevices=1\n"), std::string::npos);
    EXPECT_NE(out.find("image_struct[2].Flash_Start_Address=0x0000b000\n"), std::string::npos);
}

TEST_F(FbfSplit, DamagedOrHostileFilesAreRefusedWithoutOutput)
{
    struct Case {
        const char* what;
        size_t offset;  // where to write; SIZE_MAX truncates to `value` bytes
        uint32_t value;
        int width;
    };
    const Case cases[] = {
        {"shorter than a header", SIZE_MAX, 75, 0},
        {"signature's zero byte set", 11, '!', 1},
        {"no sector size", 34, 0, 2},
        {"five devices", 52, 5, 4},
        {"huge device count", 52, 0xFFFFFFFF, 4},
        {"device header past the header block", 60, 4000, 4},
        {"device header offset inside the master header", 60, 8, 4},
        {"31 images", 76 + 240, 31, 4},
        {"entries past the header block", 76 + 240, 0x10000000, 4},
        {"data past the end", 320 + 24, 4097, 4},
        {"first sector past the end", 320 + 20, 0xFFFFFFFF, 4},
        {"data in the header sector", 320 + 20, 0, 4},
        {"file cut inside the data", SIZE_MAX, 4096 + 3, 0},
        {"file cut inside the header block", SIZE_MAX, 300, 0},
        // The old form's offsets differ: read as the current form its
        // entries would give wrong images.
        {"old form", 32, 10, 2},
        {"unknown form", 32, 12, 2},
        {"more data than Bytes_To_Program", 36, 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = file;
        if (c.offset == SIZE_MAX)
            bad.resize(c.value);
        else if (c.width == 1)
            bad[c.offset] = static_cast<uint8_t>(c.value);
        else if (c.width == 2)
            PutU16(bad, c.offset, static_cast<uint16_t>(c.value));
        else
            PutU32(bad, c.offset, c.value);
        std::string out;
        EXPECT_TRUE(Split(bad, &out).empty());
        EXPECT_NE(out.find("Error: "), std::string::npos) << out;
    }
}

// Thirty entries naming the same sector would make thirty copies of the
// file's data: every image has sectors of its own, so the file is refused
// before anything is written, whatever Bytes_To_Program claims.
TEST_F(FbfSplit, EntriesSharingDataAreRefusedBeforeAnyOutput)
{
    PutU32(file, 36, 0xFFFFFFFF);
    PutU32(file, 76 + 240, 30);
    file.resize(4096 + 30 * 4096, 0xFF);
    for (uint32_t j = 0; j < 30; ++j)
        PutEntry(j, 3, 1 + j / 2, j % 2 ? 4096 : 6, 0x100000 * j);  // pairs of entries on one sector
    std::string out;
    EXPECT_TRUE(Split(file, &out).empty());
    EXPECT_NE(out.find("overlap"), std::string::npos) << out;
}

// Two entries for one address and partition each get their own file (the
// later one's name carries its entry number), and a copy that cannot be
// made fails the split.
TEST_F(FbfSplit, EntriesForOneAddressKeepTheirOwnFilesAndFailedCopiesFail)
{
    PutU32(file, 36, 12);
    PutEntry(1, 3, 2, 6, 0xA000);
    file.resize(3 * 4096, 0xFF);
    std::memcpy(file.data() + 2 * 4096, "second", 6);

    it::TempDir dir;
    const std::string path = dir / "in.fbf";
    it::WriteFile(path, file);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CFBF_File::SplitFbfFile(path), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(it::ReadText(path + "_0x0000a000.bin"), "sixsix");
    EXPECT_EQ(it::ReadText(path + "_0x0000a000_image1.bin"), "second");

    // A folder where the second file must go: its copy fails, and so does
    // the split.
    fs::remove(path + "_0x0000a000_image1.bin");
    fs::create_directory(path + "_0x0000a000_image1.bin");
    testing::internal::CaptureStdout();
    EXPECT_EQ(CFBF_File::SplitFbfFile(path), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("failed"), std::string::npos);
}

TEST(FbfSignature, CheckSignatureNeedsTheTerminatingZero)
{
    std::vector<uint8_t> header(76, 0);
    std::memcpy(header.data(), "Velkora_FBF", 12);
    EXPECT_TRUE(CFBF_File::CheckSignature(header.data(), 0x55));
    EXPECT_EQ(header[48], 0x55);
    header[11] = 'X';
    EXPECT_FALSE(CFBF_File::CheckSignature(header.data(), 0x66));
    EXPECT_EQ(header[48], 0x55);
}

// The direct writer against the container road for the same layout: the
// same bytes, and a file that splits back into the images.
TEST_F(FbfLayout, DirectWriterWritesWhatTheContainerEntryHolds)
{
    const Made made = LayOutAndDump(*board, entryName, "");
    CFBF_File fbf(board->blf, 2, 0, false);
    FlasherBinaryList sources;
    ASSERT_TRUE(fbf.BuildFlashDevices(sources, board->parser.GetTimDescriptor().GetImageList(),
                                      board->parser.GetEraseOnlyAreas(), 0, 0, 0x1234, 1));
    ASSERT_EQ(fbf.createVirtualFBF(&sources, 0), made.result);
    const std::string folder = board->dir / "direct";
    fs::create_directories(folder);
    const std::string path = folder + "/FBF0.bin";
    it::WriteText(path, "an older file");
    testing::internal::CaptureStdout();
    const bool written = fbf.WriteFbfFile(path);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(written);
    ASSERT_EQ(made.entry.size(), 4096u * 4);
    EXPECT_EQ(it::ReadFile(path), made.entry);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // nothing staged left

    testing::internal::CaptureStdout();
    EXPECT_EQ(CFBF_File::SplitFbfFile(path), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(it::ReadFile(path + "_0x00200000.bin"), b);
    EXPECT_EQ(it::ReadFile(path + "_0x00100000_1.bin"), Padded(a, 4));

    // The sources have given their data: a second file would be a header
    // without them.
    EXPECT_THROW(fbf.WriteFbfFile(folder + "/again.bin"), CZMRBHDexception);
    EXPECT_THROW(fbf.DumpToFbfFile(board->dir / "temp/again_h.bin", "", 9), CZMRBHDexception);
    EXPECT_FALSE(fs::exists(folder + "/again.bin"));
}

TEST_F(FbfLayout, DirectWriterFailuresLeaveNoFile)
{
    // Not laid out.
    CFBF_File unbuilt(board->blf, 2, 0, false);
    EXPECT_THROW(unbuilt.WriteFbfFile(board->dir / "x.bin"), CZMRBHDexception);
    EXPECT_FALSE(fs::exists(board->dir / "x.bin"));

    // A target that cannot be created.
    CFBF_File fbf(board->blf, 2, 0, false);
    BuildAndLayOut(fbf);
    const std::string path = board->dir / "no/such/folder/FBF0.bin";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fbf.WriteFbfFile(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open file \"" + path + "\" failed!\n");

    // An image that changed after the layout fails the file, which is not
    // left behind half-written.
    CFBF_File changed(board->blf, 2, 0, false);
    BuildAndLayOut(changed);
    fbftest::WriteImage(*board, "b.bin", it::RandomBytes(9000, 3));
    testing::internal::CaptureStdout();
    EXPECT_THROW(changed.WriteFbfFile(board->dir / "changed.bin"), CZMRBHDexception);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(board->dir / "changed.bin"));
}

}  // namespace fbf_file_test
