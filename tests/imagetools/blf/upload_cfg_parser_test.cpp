/*
 * Exercises CUploadCfgParser from end to end: a test builds configuration text with CfgText, the
 * fixture's Parse writes it to a temporary file and parses it, and the records are reduced to
 * Piece values for comparison. The parser adds records to the list it is given, so the list lives
 * in the fixture, where a test can fill it beforehand and the table tests clear it before each
 * case. Accepted files are checked for split sizes, offset units, type numbers and wire bytes.
 * Refused files must leave the list as it was.
 */
#include "imagetools/blf/upload_cfg_parser.h"

#include "imagetools/base/zmrbhd_exception.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace upload_cfg_parser_test {

// One upload area of the configuration text. Offset and size are strings, so a test can write
// values wider than 32 bits or text such as NOT AVAILABLE; the defaults describe an area the
// parser accepts.
struct Area {
    std::string type = "Flash";
    std::string subType = "SPI_Nand_Flash";
    std::string offset = "0x0";
    std::string size = "0x1000";
    int partition = 0;
    std::string file = "dump.bin";
};

// The file as the upload dialog writes it.
std::string CfgText(const std::string& maxSize, int platformType, const std::string& blfVersion,
                    const std::vector<Area>& areas, const std::string& extraProperties = "")
{
    std::string text = "[Upload_Property]\n";
    text += "Blf_Version = " + blfVersion + "\n";
    text += "Flash_Family = SPI-NAND\n";
    text += "PlatForm_Type = " + std::to_string(platformType) + "\n";
    text += "Max_Upload_Size = " + maxSize + "\n";
    text += "Upload_Area_Nums = " + std::to_string(areas.size()) + "\n";
    // Extra lines go in before the next section header, so they belong to Upload_Property. They
    // have to bring their own newline, or the header would join the last of them.
    text += extraProperties;
    text += "[Upload_Areas_List]\n";
    for (size_t i = 0; i < areas.size(); ++i) {
        const std::string n = std::to_string(i + 1) + "_";
        const Area& a = areas[i];
        text += n + "Area_Type = " + a.type + "\n";
        text += n + "Area_SubType = " + a.subType + "\n";
        text += n + "Area_Partition = " + std::to_string(a.partition) + "\n";
        text += n + "Area_Offset = " + a.offset + "\n";
        text += n + "Area_DataSize = " + a.size + "\n";
        text += n + "Area_UploadWithSpareArea = 0\n";
        text += n + "Area_UploadData_SaveFile = " + a.file + "\n";
    }
    return text;
}

struct Piece {
    uint32_t offset;
    uint32_t size;
    uint8_t first;
    bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Piece& p)
{
    return os << std::hex << "{0x" << p.offset << ", 0x" << p.size << ", " << int(p.first) << "}";
}

class UploadCfgParserTest : public ::testing::Test {
protected:
    // Parses the text into a fresh list; every record must carry the list's size.
    bool Parse(const std::string& text, std::vector<Piece>& pieces, int32_t lastBlfPlatform = 0)
    {
        const std::string path = tmp / ("upload" + std::to_string(++m_files) + ".cfg");
        it::WriteText(path, text);
        CUploadCfgParser parser;
        // This platform comes from the caller, not from the file: SplittingTable shows that 15
        // here changes the reserve although the file says 9.
        parser.SetPlatformType(lastBlfPlatform);
        // Starts at a value the test does not expect, so the check for 4 passes only if the parser
        // stores the family.
        uint32_t flashType = 99;
        if (!parser.ParseUploadCfgFile(path, list, flashType))
            return false;
        EXPECT_EQ(flashType, 4u);  // SPI-NAND
        pieces.clear();
        for (const auto& record : list) {
            // The count covers the whole list, not one area or one call, and is a single byte,
            // hence the cast.
            EXPECT_EQ(record->PieceCount, static_cast<uint8_t>(list.size()));
            pieces.push_back({record->Offset, record->DataSize, record->FirstPiece});
        }
        return true;
    }
    it::TempDir tmp;
    UploadAreaList list;
    int m_files = 0;
};

// One row per splitting rule: piece size = Max_Upload_Size less the
// platform's reserve, cut to a multiple of 512; offsets in bytes or in
// 512-byte units by BLF version.
TEST_F(UploadCfgParserTest, SplittingTable)
{
    struct Row {
        const char* what;
        std::string maxSize;
        int platform;
        int32_t lastBlf;
        std::string version;
        std::vector<Area> areas;
        std::vector<Piece> pieces;
    };
    // In the first row 0x2000000 - 0x300000 gives pieces of 0x1D00000; two of them cover 0x3A00000
    // of the 0x5000000 bytes, and 0x1600000 is left for the third. V2.2.0 sends the same second
    // offset as 0x1D00000 / 512 = 0xE800, while sizes stay in bytes. The third value of a piece is
    // 1 only where an area begins, so the two-area row has it twice. An area of size 0 still
    // yields one record.
    const std::vector<Row> rows = {
        {"platform 6 keeps 0x300000", "0x2000000", 6, 0, "V3.0.0", {{.size = "0x5000000"}},
         {{0, 0x1D00000, 1}, {0x1D00000, 0x1D00000, 0}, {0x3A00000, 0x1600000, 0}}},
        {"V2.2.0 sends 512-byte units", "0x2000000", 6, 0, "V2.2.0", {{.size = "0x5000000"}},
         {{0, 0x1D00000, 1}, {0xE800, 0x1D00000, 0}, {0x1D000, 0x1600000, 0}}},
        {"V2.1.0 too", "0x2000000", 3, 0, "V2.1.0", {{.offset = "0x400", .size = "0x100"}}, {{2, 0x100, 1}}},
        {"platform 12", "0x400000", 12, 0, "V2.0.0", {{.size = "0x180000"}}, {{0, 0x100000, 1}, {0x100000, 0x80000, 0}}},
        {"other platforms keep 0x1E00000", "0x2000000", 9, 0, "V3.0.0", {{.size = "0x300000"}},
         {{0, 0x200000, 1}, {0x200000, 0x100000, 0}}},
        {"last BLF of platform 15", "0x2000000", 9, 15, "V3.0.0", {{.size = "0x1D00001"}},
         {{0, 0x1D00000, 1}, {0x1D00000, 1, 0}}},
        {"platform 0 keeps nothing", "0x2000000", 0, 0, "V3.0.0", {{.size = "0x2000000"}}, {{0, 0x2000000, 1}}},
        {"cut to 512", "0x2000123", 0, 0, "V3.0.0", {{.offset = "0x10", .size = "0x4000000"}},
         {{0x10, 0x2000000, 1}, {0x2000010, 0x2000000, 0}}},
        {"empty area", "0x2000000", 0, 0, "V3.0.0", {{.size = "0"}}, {{0, 0, 1}}},
        {"missing size reads 0", "0x2000000", 0, 0, "V3.0.0", {{.size = "NOT AVAILABLE"}}, {{0, 0, 1}}},
        {"size below the reserve leaves areas whole", "0x100000", 9, 0, "V3.0.0", {{.size = "0x5000000"}},
         {{0, 0x5000000, 1}}},
        {"two areas of one and two pieces", "0x2000000", 9, 0, "V3.0.0",
         {{.size = "0x200000"}, {.offset = "0x800000", .size = "0x300000"}},
         {{0, 0x200000, 1}, {0x800000, 0x200000, 1}, {0xA00000, 0x100000, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        list.clear();
        std::vector<Piece> pieces;
        ASSERT_TRUE(Parse(CfgText(row.maxSize, row.platform, row.version, row.areas), pieces, row.lastBlf));
        EXPECT_EQ(pieces, row.pieces);
    }
}

// Area and flash type names, including the exceptions of the SPI rule and
// the upper-casing of the dialog's mixed-case names.
TEST_F(UploadCfgParserTest, TypeNames)
{
    struct Name {
        const char* text;
        uint8_t number;
    };
    // A name that only starts with SPI_FLASH still gives 10, as spi_flash_x shows, while
    // BOOTSPI_FLASH has its own number 21 and SDIO_BUS after other text is not recognised. 255 is
    // the result for unknown names; 0 belongs to Default_Flash_Probe.
    for (const Name& n : std::vector<Name>{{"SPI_Nand_Flash", 26}, {"QSPI_Flash", 27}, {"BOOTSPI_FLASH", 21},
                                           {"x8_NAND_BCH", 14}, {"x16_NAND_BCH", 13}, {"SPI_FLASH", 10},
                                           {"spi_flash_x", 10}, {"QSPI_NAND_FLASH", 28}, {"Default_Flash_Probe", 0},
                                           {"SDIO_Bus", 20}, {"my SDIO_BUS", 255}, {"NOT AVAILABLE", 255}}) {
        // GetFlashTypeId upper-cases its argument in place, so it needs a string it may change.
        std::string text = n.text;
        EXPECT_EQ(CUploadCfgParser::GetFlashTypeId(text), n.number) << n.text;
    }
    std::string lower = "Spi_Nand_Flash";
    CUploadCfgParser::GetFlashTypeId(lower);
    EXPECT_EQ(lower, "SPI_NAND_FLASH");
    EXPECT_EQ(CUploadCfgParser::GetAreaTypeId("Flash"), 0);
    EXPECT_EQ(CUploadCfgParser::GetAreaTypeId("DDR"), 1);
    EXPECT_EQ(CUploadCfgParser::GetAreaTypeId("Erase"), 2);
    // Area names are not upper-cased: flash in lower case misses 0 and gets 2, the same number as
    // Erase.
    EXPECT_EQ(CUploadCfgParser::GetAreaTypeId("flash"), 2);

    // A missing subtype gives 255 in the record.
    std::string text = CfgText("0x2000000", 0, "V3.0.0", {{}});
    // Only the two-character prefix changes, which moves the key to area 9. The file declares one
    // area, so the parser looks for area 1 and finds no subtype.
    text.replace(text.find("1_Area_SubType"), 2, "9_");
    std::vector<Piece> pieces;
    ASSERT_TRUE(Parse(text, pieces));
    EXPECT_EQ(list.front()->SubType, 255);
}

// The 16 bytes sent to the device, little-endian, and the host part.
TEST_F(UploadCfgParserTest, RecordFieldsAndWireBytes)
{
    Area area{"DDR", "x8_NAND_BCH", "0x12345678", "0x100", 3, "/tmp/ddr dump.bin"};
    std::vector<Piece> pieces;
    ASSERT_TRUE(Parse(CfgText("0x2000000", 0, "V3.0.0", {area},
                              "ResetUE_AfterUpload = 1\nReset_DelayTime = 255\n"),
                      pieces));
    const UploadDataSpec& record = *list.front();
    EXPECT_EQ(record.OutputFile, "/tmp/ddr dump.bin");
    EXPECT_EQ(record.SecondFile, "");
    EXPECT_EQ(record.FirstPiece, 1);
    // Offset 0x12345678 goes out as 78 56 34 12 and size 0x100 as 00 01 00 00. The reset flag 1
    // and the delay 255 sit at bytes 13 and 14; 255 is the largest delay accepted.
    const std::array<uint8_t, 16> wire = {1, 14, 3, 1, 0x78, 0x56, 0x34, 0x12, 0x00, 0x01, 0, 0, 0, 1, 255, 0};
    EXPECT_EQ(record.WirePart(), wire);
}

// The all-ones offsets keep their meaning; the highest offsets the request
// can carry are taken.
TEST_F(UploadCfgParserTest, SentinelsAndTheHighestOffsets)
{
    struct Case {
        const char* version;
        const char* offset;
        uint32_t wire;
    };
    // In 512-byte units 0xFFFFFFFF becomes 0x7FFFFF, although it is not a multiple of 512, while
    // the 40-bit all-ones form stays all ones. 0x1FFFFFFFE00 / 512 is 0xFFFFFFFF, the largest unit
    // number that 32 bits hold.
    const Case cases[] = {
        {"V3.0.0", "0xFFFFFFFF", 0xFFFFFFFF},
        {"V3.0.0", "0xFFFFFFFFFF", 0xFFFFFFFF},
        {"V2.2.0", "0xFFFFFFFF", 0x7FFFFF},
        {"V2.2.0", "0xFFFFFFFFFF", 0xFFFFFFFF},
        {"V2.1.0", "0xffffffffff", 0xFFFFFFFF},
        {"V3.0.0", "0xFFFFF000", 0xFFFFF000},
        {"V2.2.0", "0x1FFFFFFFE00", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        list.clear();
        std::vector<Piece> pieces;
        ASSERT_TRUE(Parse(CfgText("0x2000000", 0, c.version, {{.offset = c.offset, .size = "0x200"}}), pieces));
        EXPECT_EQ(pieces, (std::vector<Piece>{{c.wire, 0x200, 1}}));
    }
}

// Records already in the list keep their place and take the new count.
TEST_F(UploadCfgParserTest, AppendsToTheListAndRecountsEveryRecord)
{
    list.push_back(std::make_unique<UploadDataSpec>());
    std::vector<Piece> pieces;
    ASSERT_TRUE(Parse(CfgText("0x2000000", 9, "V3.0.0", {{.size = "0x300000"}}), pieces));
    // One record was there already, and 0x300000 splits into 0x200000 and 0x100000.
    EXPECT_EQ(pieces.size(), 3u);
    EXPECT_EQ(list.front()->PieceCount, 3);
}

// Refused files append nothing; an unknown flash family is the BLF reader's
// error, raised to the caller.
TEST_F(UploadCfgParserTest, RefusedFiles)
{
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    // An empty brace list writes no areas, while {{}} writes one area with the defaults. In the
    // case at 4 GiB the first area is good and the second is refused, so the first must not stay
    // in the list either. In the last-piece case the start 0xFFFFF000 fits, but a second piece
    // 0x2000000 further on would not. 0x201 is refused for V2.2.0 because whole 512-byte units
    // cannot express it.
    const std::vector<Case> cases = {
        {"no areas", CfgText("0x2000000", 0, "V3.0.0", {}), "there is no upload area in UploadCfg file, please check\n"},
        {"negative count", "[Upload_Property]\nUpload_Area_Nums = -1\n", "there is no upload area"},
        {"BLF version", CfgText("0x2000000", 0, "V1.0.0", {{}}), "BLF version error, please check\n"},
        {"delay above 255", CfgText("0x2000000", 0, "V3.0.0", {{}}, "Reset_DelayTime = 256\n"),
         "ResetDelayTime can't be larger than 255\n"},
        {"no piece size", CfgText("0", 0, "V3.0.0", {{.size = "0x1000"}}), "can't be split"},
        {"too many pieces", CfgText("0x200", 0, "V3.0.0", {{.size = "0xFFFFFFFF"}}), "pieces"},
        {"too many areas", "[Upload_Property]\nUpload_Area_Nums = 100000\n", "Upload_Area_Nums"},
        // A byte offset the 32-bit request field cannot carry would read
        // other flash, and so would an offset rounded down to 512 bytes.
        {"offset at 4 GiB", CfgText("0x2000000", 0, "V3.0.0", {{}, {.offset = "0x100000000"}}),
         "Upload area 2: Area_Offset 0x100000000 is beyond what an upload request can address, please check\n"},
        {"offset past 4 GiB", CfgText("0x2000000", 0, "V2.0.0", {{.offset = "0x180000200"}}), "0x180000200 is beyond"},
        {"last piece past 4 GiB", CfgText("0x2000000", 0, "V3.0.0", {{.offset = "0xFFFFF000", .size = "0x3000000"}}),
         "0xfffff000 is beyond"},
        {"unaligned offset in 512-byte units", CfgText("0x2000000", 0, "V2.2.0", {{.offset = "0x201"}}),
         "Upload area 1: Area_Offset 0x201 is not a multiple of 512 bytes, please check\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list.clear();
        // This record is a marker: size 1 afterwards means nothing was appended, and a PieceCount
        // still at 0 means no recount took place.
        list.push_back(std::make_unique<UploadDataSpec>());
        std::vector<Piece> pieces;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(Parse(c.text, pieces));
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(list.size(), 1u);
        EXPECT_EQ(list.front()->PieceCount, 0);
    }

    std::string text = CfgText("0x2000000", 0, "V3.0.0", {{}});
    text.replace(text.find("SPI-NAND"), 8, "NOR");
    std::vector<Piece> pieces;
    EXPECT_THROW(Parse(text, pieces), CZMRBHDexception);
    // The one record is the marker left from the last case above, since the loop clears the list
    // only at the start of a round.
    EXPECT_EQ(list.size(), 1u);
}

}  // namespace upload_cfg_parser_test
