/*
 * Checks a package of image maps in its three forms: the text section, the packed words and the
 * plain number output. Parse, Write and Map wrap the reader, the writer and the building of a
 * single map, so that most tests are a literal on each side. The three forms differ on purpose,
 * and the tests fix how: the enable value appears in the text and the number output but not in the
 * packed words, and the map count is taken from the real list whatever the stored field says.
 */
#include "imagetools/erd/image_maps.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "package_words_helper.h"

namespace image_maps_test {

using erdtest::Pack;

// Reads an Image_Maps section whose first line the caller has taken.
bool Parse(CImageMaps& maps, const std::string& body, std::istringstream* rest = nullptr)
{
    std::istringstream in(body);
    const bool ok = maps.ParseText(in, "Image_Maps");
    // Hands back the input the reader left unread, or an empty text when the stream ended or
    // failed. The old content of rest is replaced, so one stream can serve several calls.
    if (rest)
        rest->str(in.good() ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string());
    return ok;
}

std::string Write(const CImageMaps& maps, int flag)
{
    std::ostringstream out;
    EXPECT_TRUE(maps.WriteText(out, flag));
    return out.str();
}

// Sets three fields and leaves the others at their defaults: high address 0xFFFFFFFF, partition 0
// and enable 1.
std::unique_ptr<CImageMapInfo> Map(const std::string& id, const std::string& type, const std::string& lo)
{
    auto map = std::make_unique<CImageMapInfo>();
    map->SetFieldValue(CImageMapInfo::kImageId, id);
    map->SetFieldValue(CImageMapInfo::kImageType, type);
    map->SetFieldValue(CImageMapInfo::kFlashAddressLo, lo);
    return map;
}

TEST(ImageMaps, WritesTheCanonicalSection)
{
    CImageMaps maps;
    auto map = Map("0x54494D31", "0x2", "0x00100000");
    map->SetFieldValue(CImageMapInfo::kFlashAddressHi, "0x00000000");
    map->SetFieldValue(CImageMapInfo::kPartition, "0x0");
    maps.GetMapList().push_back(std::move(map));
    // The count is right although no test line set it, because it comes from the list. The prefix
    // of the map lines starts at 1, and the type code 0x2 is written by name.
    EXPECT_EQ(Write(maps, 1),
              "Image_Maps\n"
              "NUM_MAPS = 1\n"
              "1_Image_Map_Info\n"
              "1_Image_ID = 0x54494D31\n"
              "1_Image_Type = CPIMAGE\n"
              "1_Flash_Address_Lo = 0x00100000\n"
              "1_Flash_Address_Hi = 0x00000000\n"
              "1_Partition = 0x0\n"
              "1_Enable = 1\n"
              "1_End_Image_Map_Info\n"
              "End_Image_Maps\n");
}

TEST(ImageMaps, DefaultMapAndEnableFlag)
{
    CImageMaps maps;
    maps.GetMapList().push_back(std::make_unique<CImageMapInfo>());
    const std::string withFlag = Write(maps, 1);
    EXPECT_NE(withFlag.find("1_Image_Type = PRIMARYIMAGE\n"), std::string::npos);
    EXPECT_NE(withFlag.find("1_Flash_Address_Lo = 0xFFFFFFFF\n1_Flash_Address_Hi = 0xFFFFFFFF\n"),
              std::string::npos);
    EXPECT_NE(withFlag.find("1_Enable = 1\n"), std::string::npos);

    // The stored enable value reaches the text only when the flag is set. With flag 0 the line
    // says 1 even for a map that stores 0.
    maps.GetMapList()[0]->SetFieldValue(CImageMapInfo::kEnable, "0");
    EXPECT_NE(Write(maps, 1).find("1_Enable = 0\n"), std::string::npos);
    EXPECT_NE(Write(maps, 0).find("1_Enable = 1\n"), std::string::npos);
}

// Every type code must come back as the same number after a write and a read,
// also the codes that have no name of their own.
TEST(ImageMaps, ImageTypesSurviveARoundTrip)
{
    struct Case {
        const char* stored;
        const char* written;
        uint32_t code;
    };
    // Codes 0xA to 0x1D get a numbered name whose number is the code minus 9: 0x13 is 19 and gives
    // TYPE10, 0x1D is 29 and gives TYPE20. The other codes without a name are written as hex
    // without leading zeros, so 9 becomes 0x9.
    const Case cases[] = {
        {"PRIMARY", "PRIMARYIMAGE", 0},
        {"1", "RECOVERYIMAGE", 1},
        {"0x2", "CPIMAGE", 2},
        {"0x3", "PPSETINGIMAG", 3},
        {"0x5", "0x5", 5},
        {"9", "0x9", 9},
        {"0xA", "CUSTMOZIEDIMAGE_TYPE1", 0xA},
        {"0x13", "CUSTMOZIEDIMAGE_TYPE10", 0x13},
        {"0x14", "CUSTMOZIEDIMAGE_TYPE11", 0x14},
        {"0x1D", "CUSTMOZIEDIMAGE_TYPE20", 0x1D},
        {"0x1E", "0x1E", 0x1E},
        {"0x80000000", "0x80000000", 0x80000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        CImageMaps maps;
        maps.GetMapList().push_back(Map("0x1", c.stored, "0x0"));
        const std::string text = Write(maps, 1);
        EXPECT_NE(text.find(std::string("1_Image_Type = ") + c.written + "\n"), std::string::npos) << text;

        std::istringstream in(text);
        std::string first;
        // The reader expects its opening line as an argument, so that line is taken off the stream
        // first.
        std::getline(in, first);
        CImageMaps back;
        ASSERT_TRUE(back.ParseText(in, first));
        ASSERT_EQ(back.GetMapList().size(), 1u);
        EXPECT_EQ(CTimLib::ParseNumber(back.GetMapList()[0]->GetFieldValues()[CImageMapInfo::kImageType]), c.code);
    }
}

// The boot ROM reads as many maps as the count word says, so the package
// carries the real number of maps whatever the NUM_MAPS line claimed.
TEST(ImageMaps, PackagePacksTheRealNumberOfMaps)
{
    CImageMaps maps;
    ASSERT_TRUE(Parse(maps,
                      "NUM_MAPS = 3\n"
                      "1_Image_Map_Info\n1_Image_ID = 0x54494D31\n1_Image_Type = CPIMAGE\n"
                      "1_Flash_Address_Lo = 0x00100000\n1_Flash_Address_Hi = 0x0\n1_Partition = 0x1\n"
                      "1_End_Image_Map_Info\n"
                      "2_Image_Map_Info\n2_Image_ID = 0x54494D32\n2_End_Image_Map_Info\n"
                      "End_Image_Maps\n"));
    ASSERT_EQ(maps.GetMapList().size(), 2u);
    EXPECT_EQ(maps.GetFieldValues()[0], "3");  // kept as read
    // 8 header bytes, 4 for the count and 20 for each of two maps make 52. The 3 claimed by the
    // text plays no part in the size.
    EXPECT_EQ(maps.GetSize(), 52u);

    const auto packed = Pack(maps);
    EXPECT_EQ(packed.id, 0x494D4150u);
    EXPECT_EQ(packed.size, 52u);
    EXPECT_EQ(packed.returned, 52u);
    // Each map packs five words: id, type, low address, high address and partition. The second map
    // gave only its id, so the rest are defaults.
    const std::vector<uint32_t> expected = {2,          0x54494D31, 2, 0x00100000, 0, 1,
                                            0x54494D32, 0,          0xFFFFFFFF, 0xFFFFFFFF, 0};
    EXPECT_EQ(packed.words, expected);
    EXPECT_EQ(packed.names[0], "NUM_MAPS");
    EXPECT_EQ(packed.names[2], "Type_ID");

    CImageMaps copy(maps);
    // Copying rewrites the count field from the real number of maps, so the copy says 2 where the
    // original still holds the 3 it read.
    EXPECT_EQ(copy.GetFieldValues()[0], "0x00000002");
    EXPECT_EQ(Pack(copy).words, expected);
}

TEST(ImageMaps, EmptyPackageIsTheCountAlone)
{
    CImageMaps maps;
    EXPECT_EQ(maps.GetSize(), 12u);
    const auto packed = Pack(maps);
    EXPECT_EQ(packed.words, std::vector<uint32_t>{0});
    EXPECT_EQ(packed.size, 12u);
}

TEST(ImageMaps, ReaderStopsAtTheEndOfItsSection)
{
    // No NUM_MAPS line: the reader must not run past End_Image_Maps.
    CImageMaps maps;
    std::istringstream rest;
    ASSERT_TRUE(Parse(maps, "1_Image_Map_Info\n1_Image_ID = 0x7\n1_End_Image_Map_Info\nEnd_Image_Maps\nUart\nNUM_MAPS = 9\n",
                      &rest));
    ASSERT_EQ(maps.GetMapList().size(), 1u);
    // The count is still the default, because the NUM_MAPS line in the input lies after the end of
    // the section.
    EXPECT_EQ(maps.GetFieldValues()[0], "0");
    EXPECT_EQ(rest.str(), "Uart\nNUM_MAPS = 9\n");

    // The section ends inside a map: the cut map is an error, and the lines
    // after the section are left alone.
    CImageMaps cut;
    ASSERT_FALSE(Parse(cut, "NUM_MAPS = 1\n1_Image_Map_Info\n1_Image_ID = 0x7\nEnd_Image_Maps\nUart\n", &rest));
    EXPECT_TRUE(cut.GetMapList().empty());
    EXPECT_EQ(rest.str(), "Uart\n");

    // The end of the input inside a map drops the map and succeeds.
    CImageMaps open;
    ASSERT_TRUE(Parse(open, "NUM_MAPS = 1\n1_Image_Map_Info\n1_Image_ID = 0x7\n"));
    EXPECT_TRUE(open.GetMapList().empty());
}

TEST(ImageMaps, FieldLinesInsideAMap)
{
    CImageMaps maps;
    // Inside a map the reader is lenient: an unknown field, a comment and a line without a value
    // are passed over without failing. When a field is given twice, the later value wins.
    ASSERT_TRUE(Parse(maps,
                      "NUM_MAPS = 1\n1_Image_Map_Info\n"
                      "1_Image_ID = 0x1\n"
                      "1_Something_Else = 0x99\n"
                      "; 1_Partition = 0x5\n"
                      "1_Enable\n"
                      "1_Image_ID = 0x2\n"
                      "1_End_Image_Map_Info\nEnd_Image_Maps\n"));
    ASSERT_EQ(maps.GetMapList().size(), 1u);
    const auto& values = maps.GetMapList()[0]->GetFieldValues();
    EXPECT_EQ(values[CImageMapInfo::kImageId], "0x2");
    EXPECT_EQ(values[CImageMapInfo::kPartition], "0");  // the comment set nothing
    EXPECT_EQ(values[CImageMapInfo::kEnable], "1");     // nor did the line without "="
}

TEST(ImageMaps, OverLongLinesFailBothWays)
{
    CImageMaps maps;
    const std::string longLine = "1_Image_ID = 0x" + std::string(CTimLib::kMaxLineLength, '1');
    EXPECT_FALSE(Parse(maps, "NUM_MAPS = 1\n1_Image_Map_Info\n" + longLine + "\n1_End_Image_Map_Info\nEnd_Image_Maps\n"));

    CImageMaps writer;
    // The id alone fills the longest allowed line, so the line with its field name is too long.
    writer.GetMapList().push_back(Map(std::string(CTimLib::kMaxLineLength, '7'), "0", "0"));
    std::ostringstream out;
    EXPECT_FALSE(writer.WriteText(out, 1));
    // The lines before the long one are short enough to write, yet none of them may reach the
    // stream: a failed write leaves no partial section.
    EXPECT_TRUE(out.str().empty());
}

TEST(ImageMaps, AssignmentReplacesTheMaps)
{
    CImageMaps three;
    CImageMaps five;
    for (int i = 0; i < 3; ++i)
        three.GetMapList().push_back(Map(std::to_string(i), "0", "0"));
    for (int i = 0; i < 5; ++i)
        five.GetMapList().push_back(Map("9", "0", "0"));
    // The target has more maps than the source, so assignment that only overwrote or appended
    // would leave the wrong number. The count field is set to the new number as well.
    five = three;
    ASSERT_EQ(five.GetMapList().size(), 3u);
    EXPECT_EQ(five.GetMapList()[2]->GetFieldValues()[0], "2");
    EXPECT_EQ(five.GetFieldValues()[0], "0x00000003");

    // Deep: the copy's maps are its own.
    five.GetMapList()[0]->SetFieldValue(0, "0x77");
    EXPECT_EQ(three.GetMapList()[0]->GetFieldValues()[0], "0");

    CImageMaps& self = three;
    three = self;
    EXPECT_EQ(three.GetMapList().size(), 3u);
}

TEST(ImageMaps, MapInfoOwnText)
{
    CImageMapInfo info;
    EXPECT_EQ(info.GetTimId(), "TIM1");
    // The copy constructor does not carry the TIM id over.
    EXPECT_EQ(CImageMapInfo(info).GetTimId(), "");
    std::ostringstream out;
    EXPECT_TRUE(info.WriteText(out, 0));
    // A map written on its own gives only the frame lines. The numbered field lines appear when
    // the package writes its maps.
    EXPECT_EQ(out.str(), "Image_Map_Info\nEnd_Image_Map_Info\n");
    // 24 bytes is six words, enable included, but a map adds only 20 to its package. Package sizes
    // therefore cannot be found by adding up the sizes of the maps.
    EXPECT_EQ(info.GetSize(), 24u);
}

TEST(ImageMaps, WriteNumbers)
{
    CImageMaps maps;
    maps.GetMapList().push_back(Map("0x10", "0x2", "0x20"));
    std::ostringstream out;
    EXPECT_TRUE(maps.WriteNumbers(out));
    // id, size, count, then the six values of the map; nothing between them.
    EXPECT_EQ(out.str(), "1229799760" "32" "1" "16" "2" "32" "4294967295" "0" "1");
}

}  // namespace image_maps_test
