/*
 * Checks the DDR packages from text to packed words and back. Parse feeds a section to ParseText,
 * Pack turns the package into words and compares the sizes reported on the way, and Written
 * returns the text form. ParseText takes the opening line as an argument and reads on from the
 * line after it, so that line has to be taken off the stream first. The tests cover the plain and
 * the vendor class, the failures that reject a whole package, and the independence of copies.
 */
#include "imagetools/erd/ddr_initialization.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "imagetools/erd/reserved_package_data.h"
#include "package_words_helper.h"

namespace ddr_initialization_test {

// What packing a package yields. returned is the byte count from ToReservedPackage, and words
// leaves out the id and size that lead the package.
struct Packed {
    uint32_t id = 0;
    uint32_t returned = 0;
    std::vector<uint32_t> words;
    std::vector<std::string> names;
    std::string name;
};

Packed Pack(CErdBase& package)
{
    CReservedPackageData data;
    Packed packed;
    packed.returned = package.ToReservedPackage(data);
    packed.id = CTimLib::ParseNumber(data.GetPackageId());
    packed.name = data.GetPackageName();
    packed.words = erdtest::Words(data);
    packed.names = data.GetFieldNameList();
    // The writer puts id and size in front of the words: 8 + 4 per word.
    EXPECT_EQ(data.GetSize(), packed.returned);
    EXPECT_EQ(packed.returned, package.GetSize());
    return packed;
}

template <class Package>
bool Parse(Package& package, const std::string& text)
{
    std::istringstream in(text);
    std::string first;
    CTimLib::GetNextLine(in, first);
    return package.ParseText(in, first);
}

std::string Written(const CErdBase& package)
{
    std::ostringstream out;
    EXPECT_TRUE(package.WriteText(out, 0));
    return out.str();
}

const char* const kDdrText =
    "DDR_Initialization\n"
    "DDR_PID = DDR1\n"
    "DDROperations\n"
    "DDR_INIT_ENABLE = 1\n"
    "DDR_MEMTEST_ENABLE = 0x1\n"
    "End_DDROperations\n"
    "Instructions\n"
    "WRITE = <0x100, 1>    ;clock\n"
    "End_Instructions\n"
    "End_DDR_Initialization\n";

TEST(DdrInitialization, ReadsPacksAndWritesASection)
{
    CDDRInitialization ddr;
    ASSERT_TRUE(Parse(ddr, kDdrText));
    EXPECT_EQ(ddr.GetDdrPid(), "DDR1");

    const Packed packed = Pack(ddr);
    EXPECT_EQ(packed.id, 0x44445231u);  // "DDR1"
    // The counts come first, two operations and one instruction, then the operation pairs 1, 1 and
    // 2, 1, then WRITE as number 1 with its address 0x100 and value 1. That makes 9 words, so the
    // size is 8 + 4 * 9 = 44.
    EXPECT_EQ(packed.words, (std::vector<uint32_t>{2, 1, 1, 1, 2, 1, 1, 0x100, 1}));
    EXPECT_EQ(packed.returned, 44u);
    EXPECT_EQ(packed.names, (std::vector<std::string>{"NumOps", "NumInst", "DDR_INIT_ENABLE", "Value",
                                                      "DDR_MEMTEST_ENABLE", "Value", "WRITE", "Address",
                                                      "Value"}));

    const std::string text = Written(ddr);
    // The writer normalises: 1 and 0x1 both come back as eight hex digits and the space after the
    // comma goes, while the instruction's comment is kept. Reading this form again must change
    // nothing more.
    EXPECT_EQ(text,
              "DDR_Initialization\n"
              "DDR_PID = DDR1\n"
              "DDROperations\n"
              "DDR_INIT_ENABLE = 0x00000001\n"
              "DDR_MEMTEST_ENABLE = 0x00000001\n"
              "End_DDROperations\n"
              "Instructions\n"
              "WRITE = <0x00000100,0x00000001>    ;clock\n"
              "End_Instructions\n"
              "End_DDR_Initialization\n");

    CDDRInitialization again;
    ASSERT_TRUE(Parse(again, text));
    EXPECT_EQ(Pack(again).words, packed.words);
    EXPECT_EQ(Written(again), text);
}

TEST(DdrInitialization, DefaultPackage)
{
    CDDRInitialization ddr;
    EXPECT_EQ(ddr.GetErdType(), 113);
    EXPECT_EQ(ddr.GetFieldNames(), (std::vector<std::string>{"DDR_PID"}));
    const Packed packed = Pack(ddr);
    EXPECT_EQ(packed.id, 0u);
    // The two counts are written even when both are zero, so an empty package takes 8 + 4 * 2 = 16
    // bytes.
    EXPECT_EQ(packed.words, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(packed.returned, 16u);
}

TEST(DdrInitialization, OperationValuesOrderAndRepeats)
{
    CDDRInitialization ddr;
    ASSERT_TRUE(Parse(ddr,
                      "DDR_Initialization\n"
                      "DDR_PID = DDR0\n"
                      "; comment lines, lines without '=' and unknown keys are skipped here\n"
                      "just words\n"
                      "OTHER = 5\n"
                      "DDROperations\n"
                      "DDR_INIT_LOOP_COUNT = 010\n"
                      "DDR_MEMTEST_SIZE = 0x100000\n"
                      "DDR_INIT_LOOP_COUNT = 3\n"
                      "End_DDROperations\n"
                      "DDR_PID = DDR1\n"
                      "DDROperations\n"
                      "DDR_IGNORE_INST_TO = 1\n"
                      "End_DDROperations\n"
                      "End_DDR_Initialization\n"));
    EXPECT_EQ(ddr.GetDdrPid(), "DDR1");  // a later PID line replaces an earlier one
    // Four operations and no instructions. 010 is read as octal, giving 8. The repeated loop count
    // is kept as a second entry, and the second DDROperations block adds to the first instead of
    // replacing it, all in text order.
    EXPECT_EQ(Pack(ddr).words, (std::vector<uint32_t>{4, 0, 5, 8, 4, 0x100000, 5, 3, 6, 1}));
}

TEST(DdrInitialization, FailedSubSectionsFailThePackage)
{
    // The package level skips comment lines and lines without '=', but inside the operations the
    // same lines make the parse fail, and the failure is passed up to the package. Operation names
    // are case-sensitive, and a GPP operation is unknown here.
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"wrong case", "DDROperations\nddr_init_enable = 1\nEnd_DDROperations\n"},
        {"comment line in the operations", "DDROperations\n; note\nEnd_DDROperations\n"},
        {"line without '=' in the operations", "DDROperations\nDDR_INIT_ENABLE\nEnd_DDROperations\n"},
        {"GPP operation", "DDROperations\nGPP_IGNORE_INST_TO = 1\nEnd_DDROperations\n"},
        {"unknown instruction", "Instructions\nWRIT = <1, 2>\nEnd_Instructions\n"},
        {"instruction without brackets", "Instructions\nWRITE = 1, 2\nEnd_Instructions\n"},
        {"line too long", "DDR_PID = " + std::string(1100, 'A') + "\n"},
        {"line too long in the operations", "DDROperations\nDDR_INIT_ENABLE = " + std::string(1100, '1') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDDRInitialization ddr;
        EXPECT_FALSE(Parse(ddr, "DDR_Initialization\n" + c.body + "End_DDR_Initialization\n"));
        CVendorDDRInitialization vendor;
        EXPECT_FALSE(Parse(vendor, "Vendor_DDR_Initialization\n" + c.body + "END_Vendor_DDR_Initialization\n"));
    }
}

TEST(DdrInitialization, StopsAtTheEndLineOrTheEndOfInput)
{
    CDDRInitialization ddr;
    std::istringstream in("DDR_PID = DDR1\nEnd_DDR_Initialization\nNEXT\n");
    ASSERT_TRUE(ddr.ParseText(in, "DDR_Initialization"));
    std::string line;
    CTimLib::GetNextLine(in, line);
    // The end line is consumed and nothing after it, so a caller can go on reading the next
    // section from the same stream.
    EXPECT_EQ(line, "NEXT");

    CDDRInitialization open;
    // Running out of input without an end line still counts as success, and the PID read so far is
    // kept.
    EXPECT_TRUE(Parse(open, "DDR_Initialization\nDDR_PID = DDR2\n"));
    EXPECT_EQ(open.GetDdrPid(), "DDR2");

    CDDRInitialization other;
    std::istringstream unread("DDR_PID = DDR3\n");
    // The opening line of another section returns true too, but the PID line has no effect, so the
    // return value alone does not tell that a section was read.
    EXPECT_TRUE(other.ParseText(unread, "GPP"));
    EXPECT_EQ(other.GetDdrPid(), "");
}

TEST(VendorDdrInitialization, PidSectionNameAndId)
{
    CVendorDDRInitialization vendor;
    ASSERT_TRUE(Parse(vendor,
                      "Vendor_DDR_Initialization\n"
                      "DDR_PID = FF02\n"
                      "DDROperations\n"
                      "DDR_INIT_ENABLE = 1\n"
                      "End_DDROperations\n"
                      "END_Vendor_DDR_Initialization\n"));
    EXPECT_EQ(vendor.GetErdType(), 114);
    // A PID without a prefix gets 0x put in front. Its high byte 0xFF is the vendor id and its low
    // byte 0x02 the size.
    EXPECT_EQ(vendor.GetDdrPid(), "0xFF02");
    uint8_t id = 0;
    uint8_t size = 0;
    ASSERT_TRUE(vendor.GetVendorIdAndSize(id, size));
    EXPECT_EQ(id, 0xFF);
    EXPECT_EQ(size, 0x02);
    // This name is chosen by the vendor id and is not the line the text form opens with, as the
    // written text below shows.
    EXPECT_EQ(vendor.GetSectionName(), "Micron_DDR_Initialization");
    EXPECT_EQ(vendor.GetEndSectionName(), "END_Vendor_DDR_Initialization");
    // The id word is made of the PID's characters "0xFF".
    EXPECT_EQ(Pack(vendor).id, 0x30784646u);

    const std::string text = Written(vendor);
    EXPECT_EQ(text,
              "Vendor_DDR_Initialization\n"
              "DDR_PID = 0xFF02\n"
              "DDROperations\n"
              "DDR_INIT_ENABLE = 0x00000001\n"
              "End_DDROperations\n"
              "Instructions\n"
              "End_Instructions\n"
              "END_Vendor_DDR_Initialization\n");

    CVendorDDRInitialization copy(vendor);
    EXPECT_EQ(Written(copy), text);

    const struct {
        const char* pid;
        const char* section;
    } names[] = {{"0x1001", "MICRON_DDR_Initialization"},
                 {"0x1F01", "_DDR_Initialization"},
                 {"0x0901", "ESMT_DDR_Initialization"},
                 {"0xFD01", "ESMT2_DDR_Initialization"}};
    for (const auto& n : names) {
        CVendorDDRInitialization v;
        ASSERT_TRUE(Parse(v, std::string("Vendor_DDR_Initialization\nDDR_PID = ") + n.pid +
                                 "\nEND_Vendor_DDR_Initialization\n"));
        EXPECT_EQ(v.GetSectionName(), n.section) << n.pid;
    }
}

TEST(VendorDdrInitialization, SingularOperationLineIsTakenWithoutEffect)
{
    CVendorDDRInitialization vendor;
    // DDROperation without the final s opens no sub-section. If it did, the DDR_PID line after it
    // would be read as an operation and fail the parse.
    ASSERT_TRUE(Parse(vendor,
                      "Vendor_DDR_Initialization\n"
                      "DDROperation\n"
                      "DDR_PID = 0x0101\n"
                      "END_Vendor_DDR_Initialization\n"));
    EXPECT_EQ(vendor.GetDdrPid(), "0x0101");
    EXPECT_TRUE(vendor.GetOperations().GetOperations().empty());
}

TEST(DdrInitialization, AssignVendorDdrCopiesDeeply)
{
    CVendorDDRInitialization vendor;
    ASSERT_TRUE(Parse(vendor,
                      "Vendor_DDR_Initialization\n"
                      "DDR_PID = 0x0102\n"
                      "DDROperations\nDDR_INIT_ENABLE = 1\nEnd_DDROperations\n"
                      "Instructions\nDELAY = <5>\nEnd_Instructions\n"
                      "END_Vendor_DDR_Initialization\n"));
    CDDRInitialization ddr;
    ASSERT_TRUE(Parse(ddr, kDdrText));
    ddr.SetFieldValue(0, "kept");
    // The vendor's own PID 0x0102 is not taken over; the second argument becomes the PID.
    // Operations and instructions replace those read from kDdrText, while the field values stay.
    ASSERT_TRUE(ddr.AssignVendorDdr(vendor, "DDR2"));
    vendor.GetOperations().GetOperations()[0].SetValue(7);
    vendor.GetScript().GetInstructions().clear();

    EXPECT_EQ(ddr.GetFieldValues()[0], "kept");
    const Packed packed = Pack(ddr);
    EXPECT_EQ(packed.id, 0x44445232u);
    // One operation and one instruction, then operation 1 with the value it had before the
    // vendor's was set to 7, then DELAY as number 3 with 5.
    EXPECT_EQ(packed.words, (std::vector<uint32_t>{1, 1, 1, 1, 3, 5}));
}

TEST(DdrInitialization, CopiesAndAssignmentsAreDeep)
{
    CDDRInitialization source;
    ASSERT_TRUE(Parse(source, kDdrText));
    const std::string text = Written(source);

    CDDRInitialization copy(source);
    CDDRInitialization assigned;
    // The target starts with three operations, one more than the source, so an assignment that
    // appended or left a remainder would show in the text.
    ASSERT_TRUE(Parse(assigned, "DDR_Initialization\nDDROperations\nNOP = 0\nNOP = 0\nNOP = 0\nEnd_DDROperations\n"
                                "End_DDR_Initialization\n"));
    assigned = source;
    EXPECT_EQ(Written(copy), text);
    EXPECT_EQ(Written(assigned), text);

    copy.GetOperations().GetOperations().clear();
    copy.GetScript().GetInstructions().clear();
    EXPECT_EQ(Written(source), text);

    // An assignment that emptied its target before copying would lose everything here.
    assigned = assigned;
    EXPECT_EQ(Written(assigned), text);
}

TEST(DdrOperation, TableLookups)
{
    CDDROperation operation;
    EXPECT_EQ(operation.GetName(), "NOP");
    EXPECT_TRUE(operation.SetByName("DDR_MEMTEST_SIZE"));
    EXPECT_EQ(operation.GetOperationId(), 4);
    operation.SetValue(9);
    // An unknown name returns true as well, so a caller has to look at the id to see whether the
    // change took.
    EXPECT_TRUE(operation.SetByName("TZ_CONFIG_ENABLE"));  // not a DDR operation: unchanged
    EXPECT_EQ(operation.GetOperationId(), 4);
    EXPECT_EQ(operation.GetValue(), 9u);
    // A successful change by id also clears the value, here from 9 to 0.
    EXPECT_TRUE(operation.SetById(6));
    EXPECT_EQ(operation.GetName(), "DDR_IGNORE_INST_TO");
    EXPECT_EQ(operation.GetValue(), 0u);
    // 7 is one past the last id: operation 6 stays selected and the call still returns true.
    EXPECT_TRUE(operation.SetById(7));
    EXPECT_EQ(operation.GetOperationId(), 6);
    EXPECT_EQ(CDDROperation::DDROperationTable().size(), 7u);
}

}  // namespace ddr_initialization_test
