/*
 * Checks key lookups in an INI-like text file: which line answers a section and key, how its text
 * becomes a string or number, and when the default comes back. Fixed rows query a stored data
 * file, while the remaining tests write small files into temporary folders and query those. One
 * lookup object keeps the contents it loaded for a path, so the order of calls matters wherever a
 * file is rewritten, the path changes or the cache is cleared. Failures are observed twice, as the
 * thrown message and as the text printed to stdout.
 */
#include "imagetools/base/blf_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "imagetools/base/zmrbhd_exception.h"
#include "support/test_support.h"

namespace blf_lookup_test {

const std::string kBlf = std::string(IT_TEST_DATA) + "/base/lookup.blf";

// The message of the library exception a call throws, or "" when none.
template <class F>
std::string ThrownMessage(F&& call)
{
    // Just the library exception is turned into text; another exception type passes through and
    // fails the calling test.
    try {
        call();
    } catch (const CZMRBHDexception& e) {
        return e.GetMessage();
    }
    return "";
}

struct StringCase {
    const char* section;
    const char* key;
    const char* expected;  // "<default>" when the default must come back
};

TEST(BlfLookup, FindsValuesByTheFileRules)
{
    // Expected values depend on the exact text of lookup.blf, so a change there must be matched
    // here. A section works as a starting point rather than a boundary: the search runs on past
    // later headers, which is why Only_Later is found from TIM_Configuration.
    const StringCase cases[] = {
        {"TIM_Configuration", "Version", "0x00030400"},
        {"TIM_Configuration", "Trusted", "1"},                             // first duplicate wins
        {"TIM_Configuration", "Issue_Date", "0x20240101"},                 // blanks around key, "=" and value
        {"TIM_Configuration", "Processor_Type", "VESTAP"},                 // no blanks at all
        {"TIM_Configuration", "Hex_With_Comment", "0x10 ; sixteen"},       // the comment stays
        {"TIM_Configuration", "Equals", "a = b"},                          // split at the first "="
        {"TIM_Configuration", "Only_Later", "found later"},                // a later section's key
        {"TIM_Configuration", "Early_Key", "in Image_List"},               // not the one above the header
        {"TIM_Configuration", "Second_Header_Key", "9"},
        {"TIM_Configuration", "Last_Line", "no line feed"},                // final line without LF
        {"Image_List", "Number_of_Images", "2"},                           // header behind blanks + comment
        {"Image_List", "Version", "<default>"},                            // only before the section
        {"Image_List", "Tabbed", "<default>"},
        {"TIM_Configuration", "Tabbed", "<default>"},                      // a tab is part of the key
        {"TIM_Configuration", "Commented", "<default>"},
        {"TIM_Configuration", "Missing", "<default>"},
        {"Flash_Properties", "Spaced_Header_Key", "<default>"},            // "[ Flash_Properties]" differs
        {" Flash_Properties", "Spaced_Header_Key", "1"},
        {"No_Such_Section", "Version", "<default>"},
        {"tim_configuration", "Version", "<default>"},                     // case-sensitive
    };
    CBlfLookup lookup;
    for (const StringCase& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        std::string out;
        const bool found = lookup.GetProfileString(c.section, c.key, "<default>", out, kBlf);
        EXPECT_EQ(out, c.expected);
        // True even for rows that fall back, because the result tells whether the returned text is
        // non-empty, not whether the key exists. Below, a missing key with an empty default and a
        // key with an empty value both give false.
        EXPECT_TRUE(found);
    }
    // Starts non-empty so that the check proves the output is overwritten when nothing is found.
    std::string out = "stale";
    EXPECT_FALSE(lookup.GetProfileString("TIM_Configuration", "Missing", "", out, kBlf));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(lookup.GetProfileString("TIM_Configuration", "Empty", "<default>", out, kBlf));
    EXPECT_EQ(out, "");
}

TEST(BlfLookup, ReadsNumbersLikeStrtoulWithDefaults)
{
    // The default 77 differs from each value written in the file, so a row expecting 77 can only
    // pass through the fallback. The Zero row shows that a parsed 0 is not mistaken for a failed
    // parse.
    const struct {
        const char* key;
        uint32_t expected;
    } cases[] = {
        {"Zero", 0},               // a written zero
        {"Empty", 77},             // empty value
        {"Letters", 77},           // not a number
        {"Missing", 77},
        {"Not_Found_Text", 77},    // the marker text itself
        {"Octal", 8},
        {"Hex_With_Comment", 16},  // the number in front of the comment
        {"Large", 0xFFFFFFFF},     // low 32 bits
        {"Version", 0x30400},
    };
    CBlfLookup lookup;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(lookup.GetProfileInt("TIM_Configuration", c.key, 77, kBlf), c.expected);
    }
}

TEST(BlfLookup, CrLfLinesAndLongLinesReadWhole)
{
    it::TempDir dir;
    const std::string file = dir / "crlf.blf";
    const std::string longValue(5000, 'v');
    // The blank and the carriage return after "value" must both go. Next follows the
    // 5000-character value to show that reading resumes at the right line after it; 0x20000 is
    // 131072.
    it::WriteText(file, "[A]\r\nKey = value \r\n\r\nLong = " + longValue + "\r\nNext = 0x20000\r\n");
    CBlfLookup lookup;
    EXPECT_EQ(lookup.GetProfileString("A", "Key", "", file), "value");
    EXPECT_EQ(lookup.GetProfileString("A", "Long", "", file), longValue);
    EXPECT_EQ(lookup.GetProfileInt("A", "Next", 0, file), 131072u);
}

// Many keys, each on many lines, spread over sections whose headers repeat:
// every answer agrees with a plain scan of the lines by the lookup rules.
TEST(BlfLookup, AgreesWithAScanOfTheLines)
{
    std::vector<std::pair<std::string, std::string>> lines;  // header name or key, value
    std::string text;
    // A fixed seed gives the same file on each run, so a failure can be reproduced.
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        // Unsigned arithmetic wraps at 32 bits, and the upper half is used because the low bits of
        // such a generator repeat quickly. From seed 7 the first draw is 52332, and 52332 % 10 is
        // 2, so the file opens with a key line above any header.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int n = 0; n < 3000; ++n) {
        if (next(10) == 0) {
            const std::string name = "S" + std::to_string(next(6));
            lines.emplace_back("[" + name + "]", name);
            text += "[" + name + "]\n";
        } else {
            const std::string key = "K" + std::to_string(next(40));
            // The line number makes each value unique, so a wrong answer reveals which line it
            // came from.
            lines.emplace_back(key, "v" + std::to_string(n));
            text += key + " = v" + std::to_string(n) + "\n";
        }
    }
    it::TempDir dir;
    it::WriteText(dir / "many.blf", text);
    CBlfLookup lookup;
    // Both loops run one past the generated names: S6 and K40 are never written and must give the
    // default.
    for (int section = 0; section <= 6; ++section) {
        const std::string name = "S" + std::to_string(section);
        for (int key = 0; key <= 40; ++key) {
            const std::string k = "K" + std::to_string(key);
            std::string expected = "<default>";
            size_t i = 0;
            // Finds the first header of that name; later repeats do not restart the search.
            while (i < lines.size() && lines[i].first != "[" + name + "]")
                ++i;
            // Steps over the header, then takes the first matching key without stopping at other
            // headers. With no such header, i is already past the end and the default stays.
            for (++i; i < lines.size(); ++i) {
                if (lines[i].first == k) {
                    expected = lines[i].second;
                    break;
                }
            }
            EXPECT_EQ(lookup.GetProfileString(name, k, "<default>", dir / "many.blf"), expected) << name << " " << k;
        }
    }
}

TEST(BlfLookup, KeepsTheCacheUntilThePathChangesOrItIsCleared)
{
    it::TempDir dir;
    const std::string first = dir / "first.blf";
    const std::string second = dir / "second.blf";
    it::WriteText(first, "[S]\nK = old\n");
    it::WriteText(second, "[S]\nK = other\n");

    CBlfLookup lookup;
    EXPECT_EQ(lookup.GetProfileString("S", "K", "", first), "old");
    // The path is unchanged, so the rewritten file must not be noticed yet.
    it::WriteText(first, "[S]\nK = new\n");
    EXPECT_EQ(lookup.GetProfileString("S", "K", "", first), "old");

    // A copy answers from the same contents.
    CBlfLookup copy(lookup);
    // The disk already says "new", so "old" can only come from the copied contents.
    EXPECT_EQ(copy.GetProfileString("S", "K", "", first), "old");

    // Loading another path replaces the cached contents, which makes the next query for the first
    // file read it afresh.
    EXPECT_EQ(lookup.GetProfileString("S", "K", "", second), "other");
    EXPECT_EQ(lookup.GetProfileString("S", "K", "", first), "new");

    it::WriteText(first, "[S]\nK = newest\n");
    lookup.ClearBlfCache();
    EXPECT_EQ(lookup.GetProfileString("S", "K", "", first), "newest");
    // Clearing and reloading the original does not reach the copy, which still holds its own
    // contents.
    EXPECT_EQ(copy.GetProfileString("S", "K", "", first), "old");
}

TEST(BlfLookup, FailuresThrowAndLeaveTheCache)
{
    it::TempDir dir;
    const std::string good = dir / "good.blf";
    it::WriteText(good, "[S]\nK = 1\n");

    CBlfLookup lookup;
    testing::internal::CaptureStdout();
    // Asked before anything is loaded; the same empty path is tried again below once the cache has
    // been cleared.
    EXPECT_EQ(ThrownMessage([&] { lookup.GetProfileString("S", "K", "", ""); }), "blf buffer is Null");
    EXPECT_EQ(lookup.GetProfileString("S", "K", "", good), "1");
    EXPECT_EQ(ThrownMessage([&] { lookup.GetProfileString("S", "K", "", dir / "missing.blf"); }),
              "Open blf file failed");
    // A folder given as the path fails like a missing file, here through the integer form.
    EXPECT_EQ(ThrownMessage([&] { lookup.GetProfileInt("S", "K", 0, dir.path()); }), "Open blf file failed");
    const std::string printed = testing::internal::GetCapturedStdout();
    // One line per failure, in call order; the successful query in between prints nothing.
    EXPECT_EQ(printed, "blf buffer is Null\nOpen blf file failed\nOpen blf file failed\n");

    // The failed paths were not recorded: the good file still answers.
    EXPECT_EQ(lookup.GetProfileString("S", "K", "", good), "1");
    lookup.ClearBlfCache();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ThrownMessage([&] { lookup.GetProfileString("S", "K", "", ""); }), "blf buffer is Null");
    // Ends the capture, since GoogleTest allows one stdout capture at a time.
    testing::internal::GetCapturedStdout();
}

TEST(BlfLookup, EmptyFileGivesDefaults)
{
    it::TempDir dir;
    const std::string file = dir / "empty.blf";
    it::WriteText(file, "");
    CBlfLookup lookup;
    // An empty file still opens, so the caller gets the default instead of an exception.
    EXPECT_EQ(lookup.GetProfileString("S", "K", "dflt", file), "dflt");
    EXPECT_EQ(lookup.GetProfileInt("S", "K", 5, file), 5u);
}

TEST(BlfLookup, SectionHeaderAndHexHelpers)
{
    const struct {
        const char* line;
        bool header;
        const char* name;
    } headers[] = {
        {"[Image_List]", true, "Image_List"},
        {"[Image_List] ; comment", true, "Image_List"},
        {"[ Spaced ]", true, " Spaced "},
        {"[]", true, ""},
        {"Image_List]", false, ""},
        {"[Image_List", false, ""},
        {"[Bad\rName]", false, ""},
    };
    for (const auto& h : headers) {
        SCOPED_TRACE(h.line);
        std::string name;
        EXPECT_EQ(CBlfLookup::ReadSectionHeader(h.line, name), h.header);
        // The name is compared just for accepted headers; rejected rows leave it unspecified.
        if (h.header) {
            EXPECT_EQ(name, h.name);
        }
    }

    EXPECT_TRUE(CBlfLookup::IsHexDigit('a'));
    EXPECT_TRUE(CBlfLookup::IsHexDigit('F'));
    EXPECT_FALSE(CBlfLookup::IsHexDigit('g'));
    // Trimming works from the end and stops at the first hex digit, so the two blanks, the comma
    // and the semicolon go, and the "x" inside is never reached.
    std::string text = "0x1F;,  ";
    EXPECT_TRUE(CBlfLookup::TrimTrailingNonHex(text));
    EXPECT_EQ(text, "0x1F");
    text = "zz";
    EXPECT_FALSE(CBlfLookup::TrimTrailingNonHex(text));
    EXPECT_EQ(text, "z");  // the first character always stays
}

}  // namespace blf_lookup_test
