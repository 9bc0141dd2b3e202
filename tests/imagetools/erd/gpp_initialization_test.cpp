/*
 * Reads GPP sections from text, packs them into words and writes them back as text. Words and
 * Written are the two ways out of a package, and most tests parse a section first and then compare
 * one or both with a literal. A section holds a pid, a list of operations and a list of
 * instructions, and a fault in either list must make the parse of the whole package fail.
 */
#include "imagetools/erd/gpp_initialization.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "imagetools/erd/reserved_package_data.h"
#include "package_words_helper.h"

namespace gpp_initialization_test {

// Packs the package and returns its words, checking on the way that the returned size, the size in
// the data and GetSize agree. If id is given, it receives the package id as a number.
std::vector<uint32_t> Words(CErdBase& package, uint32_t* id = nullptr)
{
    CReservedPackageData data;
    EXPECT_EQ(package.ToReservedPackage(data), package.GetSize());
    EXPECT_EQ(data.GetSize(), package.GetSize());
    if (id)
        *id = CTimLib::ParseNumber(data.GetPackageId());
    return erdtest::Words(data);
}

std::string Written(const CErdBase& package)
{
    std::ostringstream out;
    EXPECT_TRUE(package.WriteText(out, 0));
    return out.str();
}

TEST(GppInitialization, ReadsPacksAndWritesASection)
{
    CGPPInitialization gpp;
    EXPECT_EQ(gpp.GetErdType(), 112);
    // Starting from 1 shows that the 0 checked below was really written: without a pid the package
    // id is 0. The two zero words are the operation count and the instruction count, and with the
    // 8 header bytes they make 16.
    uint32_t id = 1;
    EXPECT_EQ(Words(gpp, &id), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(gpp.GetSize(), 16u);

    std::istringstream in(
        "GPP_PID = GPP1\n"
        "GPPOperations\n"
        "GPP_IGNORE_INST_TO = 1\n"
        "End_GPPOperations\n"
        "Instructions\n"
        "WRITE = <0x200, 0x3>\n"
        "End_Instructions\n"
        "End_GPP\n"
        "NEXT\n");
    ASSERT_TRUE(gpp.ParseText(in, "GPP"));
    std::string line;
    // Parsing must stop right after End_GPP, so the next line read is the one that follows the
    // section.
    CTimLib::GetNextLine(in, line);
    EXPECT_EQ(line, "NEXT");
    EXPECT_EQ(gpp.GetPid(), "GPP1");
    // Both counts come first, then the operation as id 6 and value 1, then the instruction as id 1
    // and its two operands. An operation adds 8 bytes and this instruction 12, hence 16 + 8 + 12 =
    // 36.
    EXPECT_EQ(Words(gpp, &id), (std::vector<uint32_t>{1, 1, 6, 1, 1, 0x200, 3}));
    EXPECT_EQ(id, 0x47505031u);
    EXPECT_EQ(gpp.GetSize(), 16u + 8 + 12);

    const std::string text = Written(gpp);
    // The text is normalised and not an echo of the input: numbers become eight hex digits, the
    // space between operands goes, and a space follows the closing bracket.
    EXPECT_EQ(text,
              "GPP\n"
              "GPP_PID = GPP1\n"
              "GPPOperations\n"
              "GPP_IGNORE_INST_TO = 0x00000001\n"
              "End_GPPOperations\n"
              "Instructions\n"
              "WRITE = <0x00000200,0x00000003> \n"
              "End_Instructions\n"
              "End_GPP\n");
}

TEST(GppInitialization, FailedSubSectionsFailThePackage)
{
    // Each body has one fault, and the pid and end lines around it are good. Names are
    // case-sensitive, as the lower-case write shows, and a comment line is an error inside the
    // operations. A valid line after the fault does not rescue the parse.
    const struct {
        const char* what;
        const char* body;
    } cases[] = {
        {"DDR operation name", "GPPOperations\nDDR_INIT_ENABLE = 1\nGPP_IGNORE_INST_TO = 1\nEnd_GPPOperations\n"},
        {"comment line in the operations", "GPPOperations\n; note\nEnd_GPPOperations\n"},
        {"unknown instruction", "Instructions\nwrite = <1, 2>\nEnd_Instructions\n"},
        {"instruction without brackets", "Instructions\nWRITE = 1\nEnd_Instructions\n"},
        {"row before its table header", "Instructions\nPP_WRITE = <1, 2, 3>\nPP_TABLEHEADER = <1, 2, 3>\n"
                                        "End_Instructions\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CGPPInitialization gpp;
        std::istringstream in(std::string("GPP_PID = GPP1\n") + c.body + "End_GPP\n");
        EXPECT_FALSE(gpp.ParseText(in, "GPP"));
    }

    CGPPInitialization gpp;
    // The pid line is 1110 characters long. The parse must report failure and not succeed with a
    // shortened pid.
    std::istringstream in("GPP_PID = " + std::string(1100, 'G') + "\nEnd_GPP\n");
    EXPECT_FALSE(gpp.ParseText(in, "GPP"));
}

TEST(GppInitialization, EndOfInputAndOtherLines)
{
    CGPPInitialization gpp;
    // The input ends inside the operations. That counts as success, and the operation already read
    // is kept: one operation, no instructions, id 6, value 2.
    std::istringstream open("GPP_PID = GPP2\nGPPOperations\nGPP_IGNORE_INST_TO = 2\n");
    EXPECT_TRUE(gpp.ParseText(open, "GPP"));
    EXPECT_EQ(Words(gpp), (std::vector<uint32_t>{1, 0, 6, 2}));

    CGPPInitialization untouched;
    std::istringstream in("GPP_PID = GPP3\n");
    // A first line other than GPP is not an error: the call succeeds and leaves the package as it
    // was. A true result therefore does not prove that a section was read.
    EXPECT_TRUE(untouched.ParseText(in, "DDR_Initialization"));
    EXPECT_EQ(untouched.GetPid(), "");
}

TEST(GppInitialization, CopiesAreDeep)
{
    CGPPInitialization source;
    std::istringstream in("GPP_PID = GPP1\nGPPOperations\nGPP_IGNORE_INST_TO = 1\nEnd_GPPOperations\nEnd_GPP\n");
    ASSERT_TRUE(source.ParseText(in, "GPP"));
    const std::string text = Written(source);
    CGPPInitialization copy(source);
    CGPPInitialization assigned;
    assigned = source;
    // Emptying the constructed copy must leave both the source and the assigned package with their
    // operation.
    copy.GetOperations().GetOperations().clear();
    EXPECT_EQ(Written(assigned), text);
    EXPECT_EQ(Written(source), text);

    CGPPOperation operation;
    // A DDR operation name gives true here, yet the operation is then NOP. Callers have to look at
    // the name to tell whether it was recognised.
    EXPECT_TRUE(operation.SetByName("DDR_INIT_ENABLE"));
    EXPECT_EQ(operation.GetName(), "NOP");
    EXPECT_TRUE(operation.SetById(6));
    EXPECT_EQ(operation.GetName(), "GPP_IGNORE_INST_TO");
}

}  // namespace gpp_initialization_test
