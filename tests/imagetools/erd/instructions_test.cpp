/*
 * Exercises an instruction script in both directions: section text is parsed into a list of
 * instructions, and that list is turned back into text or into package words. Small helpers carry
 * the flow by wrapping body lines in a section, collecting the written text, and packing the
 * script while comparing its reported size with the words produced. Several tests keep working on
 * one script object, so call order matters: parsing appends to the list, and removing instructions
 * changes the sizes checked afterwards.
 */
#include "imagetools/erd/instructions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "imagetools/erd/reserved_package_data.h"
#include "package_words_helper.h"

namespace instructions_test {

// A script has no package id, and its size counts the words alone, without the 8 bytes an empty
// package holder reports. Three words therefore give 12. Sizing and packing must expand table rows
// in the same way, or the two size expectations fail.
std::vector<uint32_t> Words(CInstructions& script)
{
    CReservedPackageData package;
    const uint32_t size = script.ToReservedPackage(package);
    EXPECT_EQ(size, script.GetSize());
    EXPECT_TRUE(package.GetPackageId().empty());
    const std::vector<uint32_t> words = erdtest::Words(package);
    EXPECT_EQ(words.size() * 4, size);
    return words;
}

// Parses "Instructions", the given body lines and "End_Instructions".
bool Parse(CInstructions& script, const std::string& body, std::string* rest = nullptr)
{
    // ParseText takes the opening line as an argument, so the stream starts at the body. AFTER
    // sits behind the end line: the next line read shows whether the parser consumed the whole
    // section or stopped early.
    std::istringstream in(body + "End_Instructions\nAFTER\n");
    const bool ok = script.ParseText(in, "Instructions");
    if (rest) {
        std::string line;
        CTimLib::GetNextLine(in, line);
        *rest = line;
    }
    return ok;
}

// A refused write fails the calling test here, so a test that expects refusal has to call
// WriteText itself.
std::string Written(const CInstructions& script)
{
    std::ostringstream out;
    EXPECT_TRUE(script.WriteText(out, 0));
    return out.str();
}

TEST(Instructions, InstructionTable)
{
    // An entry's position is not its code: the last of the 37 entries, at index 36, has code
    // 10002.
    const auto& table = CInstruction::InstructionTable();
    ASSERT_EQ(table.size(), 37u);
    EXPECT_EQ(table[9].GetName(), "WAIT_FOR_BIT_PATTERN");
    EXPECT_EQ(table[9].GetParameterCount(), 4u);
    EXPECT_EQ(table[9].GetParameterNames()[3], "TimeoutValue");
    EXPECT_EQ(table[36].GetCode(), 10002);
    EXPECT_EQ(table[36].GetName(), "PP_TABLEHEADER");

    CInstruction instruction;
    EXPECT_EQ(instruction.GetName(), "NOP");
    // The return value is true even for a name that is not found, so only the unchanged name
    // reveals the miss. Lookup is case-sensitive.
    EXPECT_TRUE(instruction.SetFromName("write"));  // unknown: unchanged
    EXPECT_EQ(instruction.GetName(), "NOP");
    EXPECT_TRUE(instruction.SetFromCode(34));
    EXPECT_EQ(instruction.GetName(), "STORE_SM_TO_ADDR_IN_SM");
    // Sizes are in bytes and include the code word: 12 is one code plus two parameters.
    EXPECT_EQ(instruction.GetSize(), 12u);
    instruction.SetFromName("PP_WRITE");
    // A table row of three values becomes three WRITEs of three words each: 3 * 3 * 4 = 36 bytes.
    EXPECT_EQ(instruction.GetPpSize(), 36u);
}

struct LineCase {
    const char* line;
    const char* name;
    std::vector<uint32_t> values;
    const char* comment;
};

TEST(Instructions, ReadsParameterTexts)
{
    // One 0x anywhere switches the whole parameter text to hexadecimal, which is why 10 becomes
    // 0x10 beside 0x20. Otherwise a leading zero means octal, so 010 is 8. A number wider than 32
    // bits keeps its low 32 bits. A comment loses its semicolon, but text without one keeps its
    // leading blank.
    const LineCase cases[] = {
        {"WRITE = <0x100, 1>    ;clock", "WRITE", {0x100, 1}, "clock"},
        {"WRITE = <10, 0x20>", "WRITE", {0x10, 0x20}, ""},  // whole text holds 0x: hexadecimal
        {"WRITE = <10, 32>", "WRITE", {10, 32}, ""},
        {"WRITE = <0x5>", "WRITE", {5, 5}, ""},  // the last number repeats
        {"NOP = <>", "NOP", {}, ""},
        {"DELAY = <010>", "DELAY", {8}, ""},
        {"READ = <0x1,2> trailing", "READ", {1, 2}, " trailing"},
        {"WRITE = <0x123456789, 0>", "WRITE", {0x23456789, 0}, ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        CInstructions script;
        ASSERT_TRUE(Parse(script, std::string(c.line) + "\n"));
        ASSERT_EQ(script.GetInstructions().size(), 1u);
        const CInstruction& instruction = script.GetInstructions()[0];
        EXPECT_EQ(instruction.GetName(), c.name);
        // Stops the case on a count mismatch, because the loop below indexes both lists by the
        // expected count.
        ASSERT_EQ(instruction.GetParameterCount(), c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(instruction.GetParameterValues()[i], c.values[i]);
        EXPECT_EQ(instruction.GetComment(), c.comment);
    }
}

TEST(Instructions, WritesCanonicalLines)
{
    CInstructions script;
    EXPECT_EQ(Written(script), "Instructions\nEnd_Instructions\n");
    EXPECT_EQ(script.GetSize(), 0u);

    // The comment line and the line without an equals sign are skipped without failing the parse,
    // so they are gone from the rewritten text. Numbers come back as eight hexadecimal digits, and
    // an instruction without a comment keeps one blank after the bracket.
    ASSERT_TRUE(Parse(script, "WRITE = <0x100, 1>    ;clock\n; a comment line\nno equals sign\nNOP = <>\n"));
    EXPECT_EQ(Written(script),
              "Instructions\n"
              "WRITE = <0x00000100,0x00000001>    ;clock\n"
              "NOP = <> \n"
              "End_Instructions\n");
}

TEST(Instructions, SizesWordsAndCount)
{
    CInstructions script;
    ASSERT_TRUE(Parse(script, "WRITE = <0x100, 1>\nDELAY = <0x20>\nEND = <>\n"));
    // WRITE takes 12 bytes, DELAY 8 and END 4.
    EXPECT_EQ(script.GetSize(), 24u);
    EXPECT_EQ(script.GetInstructionCount(), 3);
    EXPECT_EQ(Words(script), (std::vector<uint32_t>{1, 0x100, 1, 3, 0x20, 28}));
}

TEST(Instructions, PpTableExpandsToWrites)
{
    CInstructions script;
    ASSERT_TRUE(Parse(script,
                      "PP_TABLEHEADER = <0x10, 0x14, 0x18>\n"
                      "PP_WRITE = <1, 2, 3>\n"));
    // The header contributes no words of its own. Its three addresses pair up with the row's three
    // values, giving (0x10, 1), (0x14, 2) and (0x18, 3), and the instruction count is that of the
    // resulting WRITEs.
    EXPECT_EQ(script.GetSize(), 36u);
    EXPECT_EQ(script.GetInstructionCount(), 3);
    EXPECT_EQ(Words(script), (std::vector<uint32_t>{1, 0x10, 1, 1, 0x14, 2, 1, 0x18, 3}));

    CInstructions mixed;
    ASSERT_TRUE(Parse(mixed,
                      "WRITE = <0x100, 1>\n"
                      "PP_TABLEHEADER = <0x10, 0x14, 0x18>\n"
                      "PP_WRITE = <1, 2, 3>\n"
                      "PP_TABLEHEADER = <0x20, 0x24, 0x28>\n"
                      "PP_WRITE = <4, 5, 6>\n"
                      "END = <>\n"));
    EXPECT_EQ(mixed.GetSize(), 12u + 36 + 36 + 4);
    EXPECT_EQ(mixed.GetInstructionCount(), 8);
    const auto words = Words(mixed);
    // The leading WRITE fills words 0 to 2 and the first row words 3 to 11, so word 12 starts the
    // second row. Address 0x20 shows that a row uses the nearest header before it.
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + 12, words.begin() + 15), (std::vector<uint32_t>{1, 0x20, 4}));

    // Both removals edit the list in place, so the copy has to be taken before the original is
    // stripped.
    CInstructions ppOnly(mixed);
    ppOnly.RemoveNonPpInstructions();
    EXPECT_EQ(ppOnly.GetInstructions().size(), 4u);
    EXPECT_EQ(ppOnly.GetSize(), 72u);

    // The result is the number of bytes removed, two rows of 36, and not the number of
    // instructions. WRITE and END remain with 12 + 4 bytes.
    EXPECT_EQ(mixed.RemovePpInstructions(), 72u);
    EXPECT_EQ(mixed.GetInstructions().size(), 2u);
    EXPECT_EQ(mixed.GetSize(), 16u);
}

TEST(Instructions, RejectsScriptsItCannotTakeWhole)
{
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"lower-case name", "write = <0x1, 0x2>\n"},
        {"no angle brackets", "WRITE = 0x1, 0x2\n"},
        {"no closing bracket", "WRITE = <0x1, 0x2\n"},
        {"no opening bracket", "WRITE = 0x1, 0x2>\n"},
        {"table header without rows", "PP_TABLEHEADER = <0x10, 0x14, 0x18>\n"},
        {"rows without a table header", "WRITE = <1, 2>\nPP_WRITE = <1, 2, 3>\nPP_TABLEHEADER = <0x10, 0x14, 0x18>\n"},
        {"line too long", "WRITE = <0x1, 0x2>    ;" + std::string(1100, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CInstructions script;
        EXPECT_FALSE(Parse(script, c.body));
    }

    // An unknown name stops at once and leaves the rest of the section unread.
    CInstructions script;
    std::string rest;
    // The WRITE read before the failure stays in the script, and the BOGUS line itself is already
    // consumed.
    EXPECT_FALSE(Parse(script, "WRITE = <1, 2>\nBOGUS = <1>\nDELAY = <3>\n", &rest));
    EXPECT_EQ(script.GetInstructions().size(), 1u);
    EXPECT_EQ(rest, "DELAY = <3>");
}

TEST(Instructions, OtherLinesAndTheEndOfInputEndReadingWell)
{
    CInstructions script;
    std::istringstream in("WRITE = <1, 2>\n");
    // An opening line of another section counts as success and leaves the stream untouched, which
    // is why the next call still finds the WRITE.
    EXPECT_TRUE(script.ParseText(in, "DDROperations"));  // not a script line: reads nothing
    EXPECT_TRUE(script.GetInstructions().empty());
    EXPECT_TRUE(script.ParseText(in, "Instructions"));  // no end line before the end of input
    EXPECT_EQ(script.GetInstructions().size(), 1u);

    // Reading appends; a row may use a table header read before.
    CInstructions table;
    ASSERT_TRUE(Parse(table, "PP_TABLEHEADER = <0x10, 0x14, 0x18>\nPP_WRITE = <1, 2, 3>\n"));
    // The row takes its addresses from the header of the first call. The trailing header has no
    // row after it, yet it is accepted here, while a script holding nothing but a header is
    // rejected.
    ASSERT_TRUE(Parse(table, "PP_WRITE = <4, 5, 6>\nPP_TABLEHEADER = <0x1, 0x2, 0x3>\n"));
    EXPECT_EQ(table.GetInstructions().size(), 4u);
}

TEST(Instructions, RowWithoutHeaderAddsNoWords)
{
    // Built in code (the editor): a row with no table header before it has
    // no addresses, so it must not turn into writes.
    CInstructions script;
    CInstruction row;
    row.SetFromName("PP_WRITE");
    row.GetParameterValues() = {1, 2, 3, 0, 0};
    CInstruction write;
    write.SetFromName("WRITE");
    script.GetInstructions() = {row, write};
    // Only the WRITE counts, at 12 bytes. Its parameters were not set, so they pack as zeros.
    EXPECT_EQ(script.GetSize(), 12u);
    EXPECT_EQ(script.GetInstructionCount(), 1);
    EXPECT_EQ(Words(script), (std::vector<uint32_t>{1, 0, 0}));
    // Zero bytes are reported because the row without a header occupied none.
    EXPECT_EQ(script.RemovePpInstructions(), 0u);
}

TEST(Instructions, CopiesAreDeep)
{
    CInstructions source;
    ASSERT_TRUE(Parse(source, "WRITE = <1, 2>\nDELAY = <3>\n"));
    CInstructions copy(source);
    CInstructions assigned;
    // Gives the target an instruction of its own, so the assignment has to replace the list and
    // not append to it.
    ASSERT_TRUE(Parse(assigned, "END = <>\n"));
    assigned = source;
    EXPECT_EQ(Written(copy), Written(source));
    EXPECT_EQ(Written(assigned), Written(source));
    copy.GetInstructions()[0].GetParameterValues()[0] = 9;
    EXPECT_EQ(source.GetInstructions()[0].GetParameterValues()[0], 1u);
    assigned = assigned;
    EXPECT_EQ(assigned.GetInstructions().size(), 2u);
    EXPECT_EQ(assigned.GetErdType(), static_cast<int>(ErdPackageType::Instructions));
    EXPECT_EQ(assigned.GetFieldCount(), 0u);
}

TEST(Instructions, RefusesToWriteALineItCouldNotReadBack)
{
    CInstructions script;
    ASSERT_TRUE(Parse(script, "WRITE = <1, 2>\n"));
    // With the instruction text in front, the line exceeds 1000 characters.
    script.GetInstructions()[0].SetComment(std::string(1000, 'c'));
    std::ostringstream out;
    EXPECT_FALSE(script.WriteText(out, 0));
    // The refused line must not appear even in part, though the stream may already hold other
    // text.
    EXPECT_EQ(out.str().find("WRITE"), std::string::npos);
}

}  // namespace instructions_test
