// Every initialization package and script that has a text form reads what it
// writes: text -> object -> text -> object gives the same text and the same
// package words.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/instructions.h"
#include "imagetools/erd/reserved_package_data.h"
#include "package_words_helper.h"

namespace package_roundtrip_test {

// One row of the round-trip table. The factory is called for each read, so the second object
// starts empty and cannot inherit anything from the first.
struct RoundTripCase {
    const char* name;
    std::function<std::unique_ptr<CErdBase>()> make;
    int type;
    std::string text;
    std::vector<uint32_t> words;  // built from the package layout, id first
};

// Shared by the packages that embed a script and by the plain script case. It mixes instructions
// with zero to five parameters and a table, so a misjudged length shifts the words that follow.
const std::string kScript =
    "Instructions\n"
    "WRITE = <0x100, 1>    ;clock\n"
    "READ = <0xD4282800, 2>\n"
    "WAIT_FOR_BIT_SET = <0xD4282804, 0x1, 0x1000>\n"
    "PP_TABLEHEADER = <0x10, 0x14, 0x18>\n"
    "PP_WRITE = <1, 2, 3>    ;row 1\n"
    "TEST_SM_AND_BRANCH = <1, 0xFF, 2, 3, 4>\n"
    "END = <>\n"
    "End_Instructions\n";

// One source instruction per line, except that the table header has no words and its row becomes
// three WRITEs with code 1.
const std::vector<uint32_t> kScriptWords = {
    1, 0x100, 1,                  //
    2, 0xD4282800, 2,             //
    4, 0xD4282804, 1, 0x1000,     //
    1, 0x10, 1, 1, 0x14, 2, 1, 0x18, 3,
    26, 1, 0xFF, 2, 3, 4,         //
    28};
// Counts instructions after expansion: the row adds 3 and the header none, so 8 in total.
constexpr uint32_t kScriptCount = 1 + 1 + 1 + 3 + 1 + 1;

std::vector<uint32_t> Join(std::initializer_list<std::vector<uint32_t>> parts)
{
    std::vector<uint32_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Puts the id in front of the data words, with 0 standing for a package that has none. This lets
// packages with and without an id share one comparison.
std::vector<uint32_t> Pack(CErdBase& package)
{
    CReservedPackageData data;
    const uint32_t size = package.ToReservedPackage(data);
    EXPECT_EQ(size, package.GetSize());
    std::vector<uint32_t> words = erdtest::Words(data);
    words.insert(words.begin(), data.GetPackageId().empty() ? 0 : CTimLib::ParseNumber(data.GetPackageId()));
    return words;
}

// The opening line is taken off the stream first and handed over, because ParseText expects its
// caller to have read it already.
std::unique_ptr<CErdBase> Read(const RoundTripCase& c, const std::string& text)
{
    auto package = c.make();
    std::istringstream in(text);
    std::string first;
    CTimLib::GetNextLine(in, first);
    EXPECT_TRUE(package->ParseText(in, first));
    return package;
}

std::string Write(const CErdBase& package)
{
    std::ostringstream out;
    EXPECT_TRUE(package.WriteText(out, 0));
    return out.str();
}

TEST(PackageRoundTrip, EveryInitializationTypeReadsWhatItWrites)
{
    // Packages with a script are laid out as id, number of operations, number of expanded
    // instructions, operation pairs, then script words. DDR1 becomes 0x44445231, one byte per
    // character. The PID 0x0602 is also taken as characters, and its first four, '0', 'x', '0',
    // '6', give 0x30783036. Operations on their own pack as bare pairs with no count.
    const std::vector<RoundTripCase> cases = {
        {"DDR initialization", [] { return std::make_unique<CDDRInitialization>(); }, 113,
         "DDR_Initialization\nDDR_PID = DDR1\nDDROperations\nDDR_INIT_ENABLE = 1\nDDR_MEMTEST_ENABLE = 0x1\n"
         "DDR_MEMTEST_START_ADDR = 0x80000000\nEnd_DDROperations\n" + kScript + "End_DDR_Initialization\n",
         Join({{0x44445231, 3, kScriptCount, 1, 1, 2, 1, 3, 0x80000000}, kScriptWords})},
        {"vendor DDR initialization", [] { return std::make_unique<CVendorDDRInitialization>(); }, 114,
         "Vendor_DDR_Initialization\nDDR_PID = 0x0602\nDDROperations\nDDR_INIT_LOOP_COUNT = 3\n"
         "End_DDROperations\n" + kScript + "END_Vendor_DDR_Initialization\n",
         Join({{0x30783036, 1, kScriptCount, 5, 3}, kScriptWords})},
        {"GPP initialization", [] { return std::make_unique<CGPPInitialization>(); }, 112,
         "GPP\nGPP_PID = GPP1\nGPPOperations\nGPP_IGNORE_INST_TO = 1\nNOP = 0\nEnd_GPPOperations\n" + kScript +
             "End_GPP\n",
         Join({{0x47505031, 2, kScriptCount, 6, 1, 0, 0}, kScriptWords})},
        {"instruction script", [] { return std::make_unique<CInstructions>(); }, 115, kScript,
         Join({{0}, kScriptWords})},
        {"DDR operations", [] { return std::make_unique<CDDROperations>(); }, 116,
         "DDROperations\nDDR_MEMTEST_SIZE = 0x100000\nDDR_IGNORE_INST_TO = 1\nEnd_DDROperations\n",
         {0, 4, 0x100000, 6, 1}},
        {"GPP operations", [] { return std::make_unique<CGPPOperations>(); }, 117,
         "GPPOperations\nGPP_IGNORE_INST_TO = 0x2\nEnd_GPPOperations\n", {0, 6, 2}},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = Read(c, c.text);
        EXPECT_EQ(first->GetErdType(), c.type);
        EXPECT_EQ(Pack(*first), c.words);
        const std::string written = Write(*first);
        auto second = Read(c, written);
        // Compares with the first written text and not with the source, since writing normalizes
        // numbers: 0x100 comes out as 0x00000100.
        EXPECT_EQ(Write(*second), written);
        // Matching text alone would miss a value lost on the first read, so the words are held
        // against the expected layout both times.
        EXPECT_EQ(Pack(*second), c.words);
    }
}

}  // namespace package_roundtrip_test
