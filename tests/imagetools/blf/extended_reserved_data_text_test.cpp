/*
 * Feeds short BLF texts to CExtendedReservedData and checks which packages and core records come
 * out, what the two writers print and which input is refused. Read puts the text into a temporary
 * file, because ParseBlfSection takes a path, and Types turns the parsed packages into numbers
 * that can be compared. Field names are taken from the name lists of the container under test, so
 * the container has to be built before the text. The last test sends one overlong line through
 * single packages, the container and the whole CBlfParser.
 */
#include "imagetools/erd/extended_reserved_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/erd/instructions.h"
#include "imagetools/erd/set_packages.h"
#include "imagetools/erd/single_record_packages.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/blf/blf_board_fixture.h"
#include "imagetools/blf/blf_parser.h"
#include "support/test_support.h"

namespace extended_reserved_data_text_test {

// Reads the text as a BLF file into a container of the processor type.
bool Read(CExtendedReservedData& erd, const std::string& text)
{
    it::TempDir dir;
    it::WriteText(dir / "e.blf", text);
    testing::internal::CaptureStdout();
    const bool ok = erd.ParseBlfSection(dir / "e.blf");
    testing::internal::GetCapturedStdout();
    return ok;
}

// Keeps the order of Packages, so a comparison also checks that packages are stored in the order
// of the text.
std::vector<int> Types(const CExtendedReservedData& erd)
{
    std::vector<int> types;
    for (const auto& package : erd.Packages)
        types.push_back(package->GetErdType());
    return types;
}

TEST(ExtendedReservedDataText, SectionEndsAtItsOwnEndLine)
{
    CExtendedReservedData erd("VESTAL");
    // TZ_Operations is nested inside TZ_Initialization and gives no package of its own. BBMT
    // stands in [Reserved_Data], after the end line, and must not be taken for one.
    ASSERT_TRUE(Read(erd, "[Extended_Reserved_Data]\nUart\nPORT = 1\nEnd_Uart\nEscape_SequenceV2\n"
                          "End_Escape_SequenceV2\nTZ_Initialization\nTZ_Operations\nEnd_TZ_Operations\n"
                          "End_TZ_Initialization\nEnd_Extended_Reserved_Data\n"
                          "[Reserved_Data]\nBBMT\nEnd_BBMT\nImage path images/Resume.bin\n[End_Reserved_Data]\n"));
    // One package per section, the version-2 escape sequence as such, and
    // nothing from the lines after the section's end.
    EXPECT_EQ(Types(erd), (std::vector<int>{static_cast<int>(ErdPackageType::Uart),
                                            static_cast<int>(ErdPackageType::EscapeSeqV2),
                                            static_cast<int>(ErdPackageType::TzInitialization)}));
}

TEST(ExtendedReservedDataText, PackageWithoutItsEndLineStopsAtTheContainerEnd)
{
    const int uart = static_cast<int>(ErdPackageType::Uart);
    const int bbmt = static_cast<int>(ErdPackageType::Bbmt);
    // In the second case both containers are closed by End_Reserved_Data, which ends them just as
    // well, and BBMT lacks its end line too.
    const struct {
        const char* text;
        std::vector<int> types;
    } cases[] = {
        // The second container's package must not be skipped with the
        // first one's missing end line.
        {"[Extended_Reserved_Data]\nUart\nPORT = 1\nEnd_Extended_Reserved_Data\n"
         "[Extended_Reserved_Data]\nBBMT\nEnd_BBMT\nEnd_Extended_Reserved_Data\n",
         {uart, bbmt}},
        {"[Extended_Reserved_Data]\nUart\nEnd_Reserved_Data\n"
         "[Extended_Reserved_Data]\nBBMT\nEnd_Reserved_Data\n",
         {uart, bbmt}},
    };
    for (const auto& c : cases) {
        CExtendedReservedData erd("VESTAL");
        ASSERT_TRUE(Read(erd, c.text)) << c.text;
        EXPECT_EQ(Types(erd), c.types) << c.text;
    }
}

TEST(ExtendedReservedDataText, CoreSectionsAndNames)
{
    CExtendedReservedData erd("VESTAL");
    const std::string& first = erd.ClockNames.at(0);
    // A name that begins with an earlier, shorter name is still its own.
    size_t shorter = 0, longer = 0;
    // Looks for two names where the later one begins with the earlier one; rfind with position 0
    // matches only at the start. j is at least 1, so 0 in longer can mean not found, and a set
    // value ends the outer loop.
    for (size_t i = 0; i < erd.SdramSpecNames.size() && !longer; ++i)
        for (size_t j = i + 1; j < erd.SdramSpecNames.size(); ++j)
            if (erd.SdramSpecNames[j].rfind(erd.SdramSpecNames[i], 0) == 0) {
                shorter = i;
                longer = j;
                break;
            }
    // Without such a pair in SdramSpecNames the timing lines below would not test the name match.
    ASSERT_GT(longer, 0u);
    // The timing lines use a tab and a bare equals sign as separators, and the longer name comes
    // first. The second clock line is commented out and must not add a record.
    ASSERT_TRUE(Read(erd, "[Extended_Reserved_Data]\nClock_Enable\n" + first + " = 0x10\n;" + first +
                              " = 5\nEnd_Clock_Enable\nDDR_Timing\n" + erd.SdramSpecNames[longer] + "\t7\n" +
                              erd.SdramSpecNames[shorter] + "=8\nEnd_DDR_Timing\nTrust_Zone_Regid\n" +
                              erd.TrustZoneRegidNames.at(1) + " = 3\nEnd_Trust_Zone_Regid\nOpDiv\n"
                              "End_OpDiv\nEnd_Reserved_Data\n"));
    ASSERT_EQ(erd.ClockEnableList.size(), 1u);
    EXPECT_EQ(erd.ClockEnableList[0].FieldIndex, 0u);
    EXPECT_EQ(erd.ClockEnableList[0].Value, 0x10u);
    ASSERT_EQ(erd.DdrTimingList.size(), 2u);
    // A match on the beginning alone would give the first record the index shorter.
    EXPECT_EQ(erd.DdrTimingList[0].FieldIndex, longer);
    EXPECT_EQ(erd.DdrTimingList[1].FieldIndex, shorter);
    ASSERT_EQ(erd.TrustZoneRegidList.size(), 1u);
    EXPECT_TRUE(erd.TrustZoneList.empty());

    std::ostringstream out;
    ASSERT_TRUE(erd.WriteBlfText(out, 1));
    // Only the text before DDR_Timing is compared: 0x10 comes out with 8 hex digits and the
    // commented line is gone.
    EXPECT_EQ(out.str().substr(0, out.str().find("DDR_Timing")),
              "[Extended_Reserved_Data]\nClock_Enable\n" + first + " = 0x00000010\nEnd_Clock_Enable\n");
    // The written text is read into a second container and written again; equal texts show that
    // reading back keeps what was written.
    CExtendedReservedData again("VESTAL");
    ASSERT_TRUE(Read(again, out.str()));
    std::ostringstream twice;
    again.WriteBlfText(twice, 1);
    EXPECT_EQ(twice.str(), out.str());
}

TEST(ExtendedReservedDataText, OrmondxDdrCustomAndTheOldFormat)
{
    CExtendedReservedData erd("ORMONDx");
    ASSERT_TRUE(Read(erd, "[Extended_Reserved_Data]\nDDR_Custom\n" + erd.OrmondxDdrCustomNames.at(2) +
                              " = 0x5\nEnd_DDR_Custom\nUart\nEnd_Uart\nConsumer_ID\nCID = AAAA\nEnd_Consumer_ID\n"
                              "Consumer_ID\nCID = BBBB\nEnd_Consumer_ID\nImage_Maps\nNUM_MAPS = 0\nEnd_Image_Maps\n"
                              "End_Extended_Reserved_Data\n"));
    ASSERT_EQ(erd.OrmondxDdrCustomList.size(), 1u);
    EXPECT_TRUE(erd.DdrCustomList.empty());
    std::ostringstream old;
    ASSERT_TRUE(erd.WriteOldFormatText(old));
    // The old format has its own order and layout: Consumer_ID comes before Uart although the
    // input has it after, the second Consumer_ID is absent, and the empty Image_Maps has no
    // NUM_MAPS line.
    EXPECT_EQ(old.str(), "[Extended Reserved Data]\nDDR Custom:\n" + erd.OrmondxDdrCustomNames.at(2) +
                             ":0x00000005\nEnd DDR Custom:\nConsumer_ID\nCID = AAAA\nEnd_Consumer_ID\n"
                             "Uart\nEnd Uart\nImage Maps\nEnd Image_Maps\nEnd Extended Reserved Data:\n");
    std::ostringstream current;
    ASSERT_TRUE(erd.WriteBlfText(current, 1));
    EXPECT_EQ(current.str().find("DDR_Custom"), std::string::npos);
}

TEST(ExtendedReservedDataText, WritersRefuseWhatCannotBeReadBack)
{
    CExtendedReservedData empty("VESTAL");
    std::ostringstream out;
    EXPECT_FALSE(empty.WriteBlfText(out, 1));
    EXPECT_FALSE(empty.WriteOldFormatText(out));
    EXPECT_TRUE(out.str().empty());

    // A record read under a longer name list has no name now.
    CExtendedReservedData erd("VESTAL");
    // Valid indexes end at size() - 1, so this one is the first without a name.
    erd.AddClockEnableRecord({static_cast<uint32_t>(erd.ClockNames.size()), 1});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(erd.WriteBlfText(out, 1));
    EXPECT_FALSE(erd.WriteOldFormatText(out));
    testing::internal::GetCapturedStdout();
    // Four writer calls have now been given this stream and it is still empty: a refusal comes
    // before the first character, not halfway.
    EXPECT_TRUE(out.str().empty());
}

TEST(ExtendedReservedDataText, BadPackageTextOrLongLineFails)
{
    CExtendedReservedData erd("VESTAL");
    EXPECT_FALSE(Read(erd, "[Extended_Reserved_Data]\nConsumer_ID\nNONSENSE\nEnd_Consumer_ID\n"));
    CExtendedReservedData other("VESTAL");
    // Even a comment line fails the parse when it is too long: with the semicolon and blank it has
    // 1502 characters.
    EXPECT_FALSE(Read(other, "[Extended_Reserved_Data]\nClock_Enable\n; " + std::string(1500, 'x') +
                                 "\nEnd_Clock_Enable\nEnd_Extended_Reserved_Data\n"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(other.ParseBlfSection("/nonexistent/e.blf"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Parsing ExtendedReservedData\n\nOpen blf file failed\n");
}

// One policy for a line too long to read whole: every reader fails its parse
// with the one message that names the line.
TEST(ExtendedReservedDataText, TooLongLineFailsEveryReaderWithOneMessage)
{
    const std::string longLine = "LONGLINE_" + std::string(1100, 'x');
    // The message quotes the first 40 characters of the line, the 9 of LONGLINE_ and 31 of the
    // x's, while the line has 1109.
    const std::string named = "the line \"LONGLINE_" + std::string(31, 'x') + "...\" is longer than 1022";
    auto countIn = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    const struct {
        const char* name;
        std::function<std::unique_ptr<CErdBase>()> make;
        const char* first;
    } packages[] = {
        {"consumer id", [] { return std::make_unique<CConsumerID>(); }, "Consumer_ID"},
        {"image maps", [] { return std::make_unique<CImageMaps>(); }, "Image_Maps"},
        {"DDR", [] { return std::make_unique<CDDRInitialization>(); }, "DDR_Initialization"},
        {"GPP", [] { return std::make_unique<CGPPInitialization>(); }, "GPP"},
        {"script", [] { return std::make_unique<CInstructions>(); }, "Instructions"},
    };
    for (const auto& c : packages) {
        std::istringstream in(longLine + "\nEnd\n");
        auto package = c.make();
        testing::internal::CaptureStdout();
        // The opening line is passed as an argument and the stream starts with the line after it,
        // so the long line is the first one the package reads.
        const bool ok = package->ParseText(in, c.first);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok) << c.name;
        // Exactly one: 0 would be a silent failure and 2 a repeated message.
        EXPECT_EQ(countIn(out, named), 1u) << c.name << ": " << out;
    }

    it::TempDir dir;
    const std::string blf = dir / "long.blf";
    it::WriteText(blf, blftest::SmallBlf("Processor_Type = VESTAL",
                                         "[Extended_Reserved_Data]\nUart\n" + longLine + "\nEnd_Uart\n"
                                         "End_Extended_Reserved_Data\n"));
    CExtendedReservedData erd("VESTAL");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(erd.ParseBlfSection(blf));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countIn(out, named + " characters in " + blf), 1u) << out;

    CBlfParser parser;
    testing::internal::CaptureStdout();
    std::string thrown;
    // ParseBlfFile reports this failure by throwing, so the message is taken from the exception.
    // If nothing is thrown, the string stays empty and the search for the line below fails.
    try {
        parser.ParseBlfFile(blf, false, false, false);
    } catch (const CZMRBHDexception& e) {
        thrown = e.GetMessage();
    }
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(thrown.find(named), std::string::npos) << thrown;
    EXPECT_EQ(countIn(out, "is longer than"), 0u) << out;  // the exception carries the one message
}

}  // namespace extended_reserved_data_text_test
