/*
 * Exercises the CTimLib helpers from plain text up to whole images: number parsing, hexadecimal
 * and tag conversion, line and declaration reading, word lists, sparse image headers, the flash
 * overlap check and the checksum. Most tests run a table of cases and name the current one with
 * SCOPED_TRACE. SparseHeader builds header bytes that are written to a temporary directory, and
 * MakeImages turns short specs into image descriptions; the overlap tests combine both, because a
 * sparse image's extent comes from its file. Where a helper prints, stdout is captured around that
 * call, and each capture has to be fetched before the next one starts.
 */
#include "imagetools/base/tim_lib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "imagetools/base/image_description.h"
#include "support/test_support.h"

namespace tim_lib_test {

TEST(TimLibNumbers, ParseNumberFollowsTheLibraryRules)
{
    // The result is the low 32 bits of a wider reading: 0x123456789 loses its leading 1, and
    // 4294967296, which is 2^32, becomes 0. A leading 0 means octal, so "010" is 8. Text without a
    // usable digit gives 0, which a caller cannot tell from a real zero.
    const struct {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {" 0x1f ", 31},         {"0X1F", 31},          {"10", 10},
        {"010", 8},             {"-1", 0xFFFFFFFF},    {"", 0},
        {"abc", 0},             {"0x123456789", 0x23456789},
        {"12 (0x10)", 0x12},    // "0x" anywhere makes the whole text hexadecimal
        {"\t42\r\n", 42},       {"0x", 0},             {"4294967296", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_EQ(CTimLib::ParseNumber(text), c.expected);
        // A temporary is accepted as well; the named string passed above is the one that can come
        // back trimmed.
        EXPECT_EQ(CTimLib::ParseNumber(std::string(c.text)), c.expected);
    }
    std::string trimmed = " 0x1f ";
    CTimLib::ParseNumber(trimmed);
    EXPECT_EQ(trimmed, "0x1f");

    EXPECT_EQ(CTimLib::ParseNumberCStr("0x10"), 16u);
    EXPECT_EQ(CTimLib::ParseNumberCStr(" 0x10"), 16u);
    // The C string form has its own rules: a leading 0 does not mean octal, and "0x" counts only
    // at the front, so "12 (0x10)" is 12 here but 0x12 in ParseNumber.
    EXPECT_EQ(CTimLib::ParseNumberCStr("012"), 10u);
    EXPECT_EQ(CTimLib::ParseNumberCStr("12 (0x10)"), 12u);
}

TEST(TimLibNumbers, IsNumberAndAlphaStrings)
{
    // This is stricter than what ParseNumber can read. Decimal text starting with 0 is refused,
    // even "0" itself, and so are signs and a bare "0x". A false result therefore does not mean
    // that ParseNumber would fail.
    const struct {
        const char* text;
        bool number;
    } cases[] = {
        {"0x1A", true}, {"0XaF09", true}, {"0x", false}, {"0", false}, {"007", false},
        {"123", true},  {"12a", false},   {"", false},   {"0x1G", false}, {"-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CTimLib::IsNumberString(c.text), c.number);
    }
    // An empty text passes, so a caller that needs at least one letter has to test for that
    // itself.
    EXPECT_TRUE(CTimLib::IsAlphaString(""));
    EXPECT_TRUE(CTimLib::IsAlphaString("OBMi"));
    EXPECT_FALSE(CTimLib::IsAlphaString("OBM1"));
}

TEST(TimLibFormat, HexTextsAndGrouping)
{
    EXPECT_EQ(CTimLib::ToHex32String(0xABCD), "0x0000ABCD");
    EXPECT_EQ(CTimLib::ToHex40String(0x12345), "0x0000012345");
    EXPECT_EQ(CTimLib::ToHex40String(0x123456789ABCull), "0x123456789ABC");
    EXPECT_EQ(CTimLib::ToHex64String(0xFEDCBA9876543210ull), "0xFEDCBA9876543210");

    // Grouping works on the text, not on a number. Digits after the eighth are dropped, so
    // "0x1234ABCDEF" ends at ABCD, and a text with fewer than eight digits comes back unchanged.
    EXPECT_EQ(CTimLib::GroupHex32Text("0x1234ABCD"), "0x1234_ABCD");
    EXPECT_EQ(CTimLib::GroupHex32Text("0x1234ABCDEF"), "0x1234_ABCD");
    EXPECT_EQ(CTimLib::GroupHex32Text("0x1234ABC"), "0x1234ABC");
    EXPECT_EQ(CTimLib::GroupHex40Text("0x0123456789"), "0x01_2345_6789");
    EXPECT_EQ(CTimLib::GroupHex40Text("0x012345678"), "0x012345678");
}

TEST(TimLibTags, TagAndHexConversions)
{
    // Each character becomes one byte, the first one highest: 'O' 'B' 'M' 'I' give 4F 42 4D 49.
    // Shorter tags are padded with zero bytes in front, and characters after the fourth are
    // ignored.
    const struct {
        const char* tag;
        const char* hex;
    } toHex[] = {
        {"TIMH", "0x54494D48"}, {"OBMI", "0x4F424D49"}, {"AB", "0x00004142"},
        {"", "0x00000000"},     {"OBMI2", "0x4F424D49"},
    };
    for (const auto& c : toHex) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(CTimLib::TagToHex(c.tag), c.hex);
        std::string assigned;
        CTimLib::AssignTagHex(assigned, c.tag);
        EXPECT_EQ(assigned, c.hex);
    }

    // The way back needs a lower-case "0x" and eight digits; the other forms here give "0x0". The
    // tag ends at its first zero byte, so "0x41004242" gives "A". A short tag does not survive the
    // round trip: "AB" becomes "0x00004142", which reads back as an empty text.
    const struct {
        const char* hex;
        const char* tag;
    } toTag[] = {
        {"0x4F424D49", "OBMI"}, {"0x54494D48", "TIMH"}, {"0X4F424D49", "0x0"}, {"0x0", "0x0"},
        {"4F424D49", "0x0"},    {"0x00004142", ""},     {"0x41004242", "A"},
    };
    for (const auto& c : toTag) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(CTimLib::HexToTag(c.hex), c.tag);
    }
}

TEST(TimLibText, CaseTrimAndQuote)
{
    std::string text = "0xabcd";
    // The flag keeps the "0x" prefix in lower case while the digits change; without it the prefix
    // becomes "0X". A named string is changed in place as well as returned.
    EXPECT_EQ(CTimLib::ToUpper(text, true), "0xABCD");
    EXPECT_EQ(text, "0xABCD");
    EXPECT_EQ(CTimLib::ToUpper(std::string("0xab")), "0XAB");
    std::string lower = "MiXeD";
    EXPECT_EQ(CTimLib::ToLower(lower), "mixed");
    EXPECT_EQ(lower, "mixed");

    std::string ws = " \t\v\f\r\n a b \t\r\n";
    // The copying forms have to leave ws alone, since each later check starts from the same text.
    // TrimWS comes last because it changes ws itself.
    EXPECT_EQ(CTimLib::TrimLeadingWSCopy(ws), "a b \t\r\n");
    EXPECT_EQ(CTimLib::TrimTrailingWSCopy(ws), " \t\v\f\r\n a b");
    EXPECT_EQ(CTimLib::TrimWSCopy(ws), "a b");
    CTimLib::TrimWS(ws);
    EXPECT_EQ(ws, "a b");

    // Quotes are added only when the path holds a blank and is not quoted yet, so quoting twice
    // does no harm.
    EXPECT_EQ(CTimLib::QuotePath("/a b/c"), "\"/a b/c\"");
    EXPECT_EQ(CTimLib::QuotePath("/a/c"), "/a/c");
    EXPECT_EQ(CTimLib::QuotePath("\"/a b\""), "\"/a b\"");
    EXPECT_EQ(CTimLib::QuotePath(""), "");

    uint32_t swapped = 0;
    CTimLib::SwapEndian32(0x11223344, swapped);
    EXPECT_EQ(swapped, 0x44332211u);
}

TEST(TimLibLines, GetNextLineSkipsBlankLinesAndTrims)
{
    std::istringstream in("\n   \n\t a = 1 \r\n\nlast");
    std::string line;
    CTimLib::LineStatus status;
    EXPECT_TRUE(CTimLib::GetNextLine(in, line, status));
    EXPECT_EQ(status, CTimLib::LineStatus::Ok);
    EXPECT_EQ(line, "a = 1");
    // The last line ends at the end of the input rather than at a line feed. That still counts as
    // Ok; End comes only with the next call, so no text is lost.
    CTimLib::GetNextLine(in, line, status);
    EXPECT_EQ(status, CTimLib::LineStatus::Ok);
    EXPECT_EQ(line, "last");  // no final line feed
    EXPECT_FALSE(CTimLib::GetNextLine(in, line, status));
    EXPECT_EQ(status, CTimLib::LineStatus::End);
    EXPECT_EQ(line, "last");  // a stream that is not good leaves the line alone

    // A read loop ends after a last line without a line feed.
    std::istringstream loop("a\n\nlast");
    int lines = 0;
    // The bound on the count lets the test fail instead of running forever if End is never
    // reported.
    while (CTimLib::GetNextLine(loop, line) && lines < 10)
        ++lines;
    EXPECT_EQ(lines, 2);
}

TEST(TimLibLines, TooLongLineIsToldApartFromTheEnd)
{
    const std::string limit(CTimLib::kMaxLineLength, 'x');
    for (const bool finalLineFeed : {true, false}) {
        // The boundary is tried with and without a closing line feed, because the end of the input
        // and a full buffer can both stop a read at the same character.
        SCOPED_TRACE(finalLineFeed);
        // A line of exactly the limit is fine, with or without its line feed.
        std::istringstream fits("a\n" + limit + (finalLineFeed ? "\n" : ""));
        std::string line;
        EXPECT_EQ(CTimLib::ReadNextLine(fits, line), CTimLib::LineStatus::Ok);
        EXPECT_EQ(CTimLib::ReadNextLine(fits, line), CTimLib::LineStatus::Ok);
        EXPECT_EQ(line, limit);
        EXPECT_EQ(CTimLib::ReadNextLine(fits, line), CTimLib::LineStatus::End);

        // One character more is reported, not taken for the end.
        std::istringstream over("a\n" + limit + "y" + (finalLineFeed ? "\nb\n" : ""));
        EXPECT_EQ(CTimLib::ReadNextLine(over, line), CTimLib::LineStatus::Ok);
        EXPECT_EQ(CTimLib::ReadNextLine(over, line), CTimLib::LineStatus::TooLong);
        EXPECT_EQ(line, limit);  // its first 1022 characters
        EXPECT_TRUE(over.fail());
        // The overlong read leaves the stream in a failed state, so the rest of that line and the
        // "b" after it are never delivered. A caller has to look at the status of the first
        // failing read to know which of the two cases it met.
        EXPECT_EQ(CTimLib::ReadNextLine(over, line), CTimLib::LineStatus::End);
    }

    // The plain form stops a read loop there, like the end of the input.
    std::istringstream in("a\n" + limit + "yy\nb\n");
    std::string line;
    int lines = 0;
    while (CTimLib::GetNextLine(in, line))
        ++lines;
    // Only "a" is counted. The bool form gives false for both TooLong and End, so a caller that
    // must report an overlong line needs the status.
    EXPECT_EQ(lines, 1);
}

TEST(TimLibLines, KeyValueAndInstructionSplitting)
{
    std::string key = "k";
    std::string value = "v";
    EXPECT_FALSE(CTimLib::SplitKeyValue("; a = b", key, value));
    EXPECT_FALSE(CTimLib::SplitKeyValue("a b", key, value));
    // The split is at the first '=', so a value may contain further ones. Both parts are trimmed.
    EXPECT_TRUE(CTimLib::SplitKeyValue(" a = b = c ", key, value));
    EXPECT_EQ(key, "a");
    EXPECT_EQ(value, "b = c");

    std::string line = "WRITE = <0x1, 0x2>    ;write it";
    std::string comment;
    // The cut comes after the '>'. What follows it is the comment, starting behind the ';' if
    // there is one, or directly behind the bracket if not, which is why " trailing" keeps its
    // blank.
    CTimLib::SplitOffComment(line, comment);
    EXPECT_EQ(line, "WRITE = <0x1, 0x2>");
    EXPECT_EQ(comment, "write it");
    line = "WRITE = <0x1> trailing";
    CTimLib::SplitOffComment(line, comment);
    EXPECT_EQ(comment, " trailing");
    // Without a '>' nothing is kept as the instruction: the line becomes empty, although there was
    // text before the ';'.
    line = "no bracket ; here";
    CTimLib::SplitOffComment(line, comment);
    EXPECT_EQ(line, "");
    EXPECT_EQ(comment, " here");

    std::string params = "<0x1, 0x2>";
    CTimLib::StripAngleBrackets(params);
    EXPECT_EQ(params, "0x1, 0x2");
    std::string open = "0x1>";
    // Both brackets are required. A missing one throws instead of returning a status, so callers
    // have to pass bracketed text or catch the exception.
    EXPECT_THROW(CTimLib::StripAngleBrackets(open), std::out_of_range);
    std::string close = "<0x1";
    EXPECT_THROW(CTimLib::StripAngleBrackets(close), std::out_of_range);
}

TEST(TimLibLines, TextAndNumberAfterKey)
{
    std::string text;
    uint32_t number = 9;
    EXPECT_TRUE(CTimLib::GetTextAfterKey("Name = some text ", "Name", text));
    EXPECT_EQ(text, "some text");
    EXPECT_TRUE(CTimLib::GetNumberAfterKey("Size=0x20", "Size", number));
    EXPECT_EQ(number, 0x20u);
    EXPECT_FALSE(CTimLib::GetTextAfterKey(";Name = x", "Name", text));
    EXPECT_FALSE(CTimLib::GetNumberAfterKey("Other = 1", "Size", number));
    // The number held 0x20 from the call before, so this shows that a failed lookup sets it to 0
    // rather than leaving it alone.
    EXPECT_EQ(number, 0u);
    // A key with nothing but blanks behind the '=' counts as not found.
    EXPECT_FALSE(CTimLib::GetTextAfterKey("Name = ", "Name", text));
    // The value starts at the key's length from the start of the line, not
    // behind the place where the key was found.
    EXPECT_TRUE(CTimLib::GetTextAfterKey("xxKey = 5", "Key", text));
    // "Key" has three characters, so reading starts at index 3 of "xxKey = 5", which is the 'e'.
    // The result is only meaningful when the key opens the line.
    EXPECT_EQ(text, "ey = 5");
}

TEST(TimLibLines, Declarations)
{
    std::istringstream in("; header\nVersion: 0x30400\nImages 3\n");
    std::string rest;
    // With false the search goes on from the current position. It passes the Version line on its
    // way to Images, so finding Version afterwards needs the rewind.
    EXPECT_TRUE(CTimLib::FindDeclaration(in, "Images", rest, false));
    EXPECT_EQ(rest, "3");
    EXPECT_TRUE(CTimLib::FindDeclaration(in, "Version:", rest, true));  // rewinds first
    EXPECT_EQ(rest, "0x30400");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CTimLib::FindDeclaration(in, "Missing", rest, true));
    const std::string rule(60, '/');
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              rule + "\n  Warning: Declaration statement is missing or corrupted in descriptor file!\n  <Missing>\n" +
                  rule + "\n");

    std::istringstream ordered("; comment\nVersion: 0x30400\nImages 3\n");
    uint32_t value = 1;
    EXPECT_TRUE(CTimLib::GetDeclarationValue(ordered, "Version:", value));
    EXPECT_EQ(value, 0x30400u);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CTimLib::GetDeclarationValue(ordered, "Keys", value));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("<Keys>"), std::string::npos);
    // Images is in the text but is no longer found: the failed search for Keys has read the stream
    // to its end, and this call does not rewind. Declarations therefore have to be asked for in
    // file order, and a missing one uses up the rest.
    EXPECT_FALSE(CTimLib::GetDeclarationValue(ordered, "Images", value));
    EXPECT_EQ(value, 0u);
}

TEST(TimLibWords, ListsAndArrays)
{
    WordList list = {"0x1", "0x2"};
    bool changed = false;
    // Resizing to the present size succeeds without raising the flag. Growing fills the new places
    // with the text of a zero word, and shrinking drops words from the end.
    EXPECT_TRUE(CTimLib::ResizeWordList(list, 2, changed));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(CTimLib::ResizeWordList(list, 4, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(list, (WordList{"0x1", "0x2", "0x00000000", "0x00000000"}));

    uint32_t words[4] = {9, 9, 9, 9};
    // The array size is a limit: four texts do not fit into three words, so the call is refused.
    // Fewer texts than words are fine.
    EXPECT_FALSE(CTimLib::StringListToWords(list, words, 3));
    EXPECT_TRUE(CTimLib::StringListToWords({"0x10", " 20 "}, words, 4));
    EXPECT_EQ(words[0], 0x10u);
    EXPECT_EQ(words[1], 20u);
    EXPECT_EQ(words[2], 9u);  // left alone

    // The list is not grown: five words do not fit its four entries. With two words only the first
    // two entries are rewritten, 20 as 0x00000014, and the others stay.
    EXPECT_FALSE(CTimLib::WordsToStringList(words, list, 5));
    EXPECT_TRUE(CTimLib::WordsToStringList(words, list, 2));
    EXPECT_EQ(list, (WordList{"0x00000010", "0x00000014", "0x00000000", "0x00000000"}));
    // The flag is cleared by hand so that the true below can only come from this call.
    changed = false;
    EXPECT_TRUE(CTimLib::ResizeWordList(list, 1, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(list, WordList{"0x00000010"});
}

// A sparse image header as the format lays it out (little-endian).
std::vector<uint8_t> SparseHeader(uint32_t magic, uint16_t major, uint16_t fileHeader, uint16_t chunkHeader,
                                  uint32_t blockSize, uint32_t blocks, uint32_t chunks = 0)
{
    std::vector<uint8_t> bytes;
    // Writes the low byte first whatever the byte order of the host: 0xED26FF3A goes out as 3A FF
    // 26 ED.
    auto put = [&bytes](uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    // The order and widths of these calls are the layout itself. The fields up to the checksum
    // take 28 bytes, and the last word brings the total to 32.
    put(magic, 4);
    put(major, 2);
    put(0, 2);  // minor version: any
    put(fileHeader, 2);
    put(chunkHeader, 2);
    put(blockSize, 4);
    put(blocks, 4);
    put(chunks, 4);
    put(0, 4);  // checksum
    put(0, 4);  // the library reads a 32-byte header
    return bytes;
}

TEST(TimLibFiles, SparseRawSize)
{
    it::TempDir dir;
    const std::string path = dir / "system.img";
    uint64_t size = 0;

    it::WriteFile(path, SparseHeader(0xED26FF3A, 1, 32, 16, 4096, 262144));
    EXPECT_TRUE(CTimLib::GetSparseFileRawSize(path, size));
    // The raw size is block size times block count: 4096 * 262144 = 2^12 * 2^18 = 2^30. The chunk
    // count is 0 here and the header is still accepted; only chunks without blocks are refused
    // further down.
    EXPECT_EQ(size, 1ull << 30);
    it::WriteFile(path, SparseHeader(0xED26FF3A, 1, 32, 16, 0x10000, 0x100000));
    EXPECT_TRUE(CTimLib::GetSparseFileRawSize(path, size));
    EXPECT_EQ(size, 1ull << 36);  // the product is 64-bit
    it::WriteFile(path, SparseHeader(0xED26FF3A, 1, 32, 16, 0xFFFFFFFF, 0xFFFFFFFF, 1));
    EXPECT_TRUE(CTimLib::GetSparseFileRawSize(path, size));
    // This is the largest product two 32-bit fields can give, (2^32 - 1)^2 = 2^64 - 2^33 + 1, so
    // the size itself cannot overflow 64 bits.
    EXPECT_EQ(size, 0xFFFFFFFE00000001ull);
    it::WriteFile(path, SparseHeader(0xED26FF3A, 1, 32, 16, 0, 0, 0));  // an empty image
    EXPECT_TRUE(CTimLib::GetSparseFileRawSize(path, size));
    EXPECT_EQ(size, 0u);

    // Each entry breaks one thing in an otherwise accepted header, apart from the first, which is
    // too short to be one and is reported as a bad magic. The %s stands for the file path, known
    // only once the temporary directory exists.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } failures[] = {
        {"short", std::vector<uint8_t>(20, 0), "Parse sparse file error:Sparse_BadMagic.SparseFile:%s\n"},
        {"magic", SparseHeader(0xED26FF3B, 1, 32, 16, 4096, 1), "Parse sparse file error:Sparse_BadMagic.SparseFile:%s\n"},
        {"major", SparseHeader(0xED26FF3A, 2, 32, 16, 4096, 1),
         "Parse sparse file error:Sparse_IncompatibleFormat.SparseFile:%s\n"},
        {"header28", SparseHeader(0xED26FF3A, 1, 28, 16, 4096, 1),
         "Parse sparse file error:Sparse_IncompatibleFormat.SparseFile:%s\n"},
        {"chunk12", SparseHeader(0xED26FF3A, 1, 32, 12, 4096, 1),
         "Parse sparse file error:Sparse_IncompatibleFormat.SparseFile:%s\n"},
        // Impossible headers: chunks that expand to no block, blocks of no
        // size. Their size 0 would hide the image from the overlap check.
        {"chunks without blocks", SparseHeader(0xED26FF3A, 1, 32, 16, 4096, 0, 5),
         "Parse sparse file error:Sparse_IncompatibleFormat.SparseFile:%s\n"},
        {"blocks of no size", SparseHeader(0xED26FF3A, 1, 32, 16, 0, 16, 1),
         "Parse sparse file error:Sparse_IncompatibleFormat.SparseFile:%s\n"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        const std::string file = dir / f.name;
        it::WriteFile(file, f.bytes);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(CTimLib::GetSparseFileRawSize(file, size));
        std::string expected = f.message;
        expected.replace(expected.find("%s"), 2, file);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CTimLib::GetSparseFileRawSize(dir / "missing", size));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open sparse file failed:" + (dir / "missing") + "\n");
}

// One image in short form, an aggregate so that the case tables can list it in braces. The address
// is text, as SetFlashEntryAddress takes it, and may need more than 32 bits. There is no file
// path, so a sparse image gets its path after MakeImages.
struct ImageSpec {
    const char* id;
    const char* address;
    uint32_t size;
    uint32_t eraseSize;
    uint32_t partition;
    const char* type;
};

std::vector<std::unique_ptr<CImageDescription>> MakeImages(const std::vector<ImageSpec>& specs)
{
    // The returned vector owns the images, so it has to stay alive while a test changes them or
    // checks them again. Their order is that of the specs, which decides which pair gets reported.
    std::vector<std::unique_ptr<CImageDescription>> images;
    for (const ImageSpec& s : specs) {
        auto image = std::make_unique<CImageDescription>();
        image->SetImageId(s.id);
        image->SetFlashEntryAddress(s.address);
        image->SetImageSize(s.size);
        image->SetImageEraseSize(s.eraseSize);
        image->SetPartitionNumber(s.partition);
        image->SetImageFileType(s.type);
        images.push_back(std::move(image));
    }
    return images;
}

TEST(TimLibImages, OverlapPairs)
{
    // An extent runs from the address up to, but not including, address plus size: 0x0 with 0x100
    // bytes only touches 0x100, while 0x0 with 0x81 bytes shares one byte with an image at 0x80. A
    // YAFFS image of 0x2000 bytes counts as ending at 0x1F00. A given erase size replaces the file
    // size, so 0x1000 reaches the image at 0x800. An address of 0x100000000 cut to 32 bits would
    // wrongly collide with 0x0.
    const struct {
        const char* name;
        ImageSpec a;
        ImageSpec b;
        bool overlap;
    } cases[] = {
        {"inside", {"AAAA", "0x0", 0x100, 0, 0, "RAW"}, {"BBBB", "0x80", 0x100, 0, 0, "RAW"}, true},
        {"touching", {"AAAA", "0x0", 0x100, 0, 0, "RAW"}, {"BBBB", "0x100", 0x100, 0, 0, "RAW"}, false},
        {"reverse order", {"AAAA", "0x80", 0x100, 0, 0, "RAW"}, {"BBBB", "0x0", 0x81, 0, 0, "RAW"}, true},
        {"reverse touching", {"AAAA", "0x80", 0x100, 0, 0, "RAW"}, {"BBBB", "0x0", 0x80, 0, 0, "RAW"}, false},
        {"yaffs short end", {"AAAA", "0x0", 0x2000, 0, 0, "YAFFS"}, {"BBBB", "0x1F00", 0x10, 0, 0, "RAW"}, false},
        {"yaffs inside", {"AAAA", "0x0", 0x2000, 0, 0, "YAFFS"}, {"BBBB", "0x1EFF", 0x10, 0, 0, "RAW"}, true},
        {"partitions", {"AAAA", "0x0", 0x100, 0, 0, "RAW"}, {"BBBB", "0x0", 0x100, 0, 1, "RAW"}, false},
        {"erase size extent", {"AAAA", "0x0", 0x10, 0x1000, 0, "RAW"}, {"BBBB", "0x800", 0x10, 0, 0, "RAW"}, true},
        {"40-bit addresses", {"AAAA", "0x100000000", 0x100, 0, 0, "RAW"}, {"BBBB", "0x0", 0x100, 0, 0, "RAW"}, false},
        {"40-bit overlap", {"AAAA", "0x100000000", 0x100, 0, 0, "RAW"},
         {"BBBB", "0x1000000F0", 0x100, 0, 0, "RAW"}, true},
        {"all ones address", {"AAAA", "0xFFFFFFFFFF", 0x1, 0, 0, "RAW"}, {"BBBB", "0x0", 0x100, 0, 0, "RAW"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto images = MakeImages({c.a, c.b});
        std::string error;
        // The capture is fetched for both outcomes, since googletest allows only one stdout
        // capture at a time.
        testing::internal::CaptureStdout();
        EXPECT_EQ(CTimLib::CheckImageOverlap(images, error), !c.overlap);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (c.overlap) {
            EXPECT_EQ(error, "Error: Images AAAA and BBBB overlap in flash\n");
            EXPECT_EQ(printed, error);
        } else {
            EXPECT_EQ(error, "");
        }
    }
}

TEST(TimLibImages, OverlapOrderEraseSizeAndSparse)
{
    std::string error;
    // An empty list has nothing to collide and passes. The type is written out because this list
    // holds plain pointers rather than owning ones.
    EXPECT_TRUE(CTimLib::CheckImageOverlap(std::vector<CImageDescription*>{}, error));

    // The later partner of a pair is searched from the end of the list.
    auto images = MakeImages({{"AAAA", "0x0", 0x1000, 0, 0, "RAW"},
                              {"BBBB", "0x100", 0x10, 0, 0, "RAW"},
                              {"CCCC", "0x200", 0x10, 0, 0, "RAW"}});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CTimLib::CheckImageOverlap(images, error));
    testing::internal::GetCapturedStdout();
    // AAAA covers 0x0 to 0xFFF and so overlaps both others. The message naming CCCC instead of
    // BBBB is what shows the search order.
    EXPECT_EQ(error, "Error: Images AAAA and CCCC overlap in flash\n");

    // An erase size below the file size fails before any pair is looked at;
    // an erase size of 0 means none was given.
    images = MakeImages({{"AAAA", "0x0", 0x100, 0, 0, "RAW"}, {"BBBB", "0x10000", 0x2000, 0x1000, 0, "RAW"}});
    EXPECT_FALSE(CTimLib::CheckImageOverlap(images, error));
    EXPECT_EQ(error, "Error: ImageFileSize is larger than ImageEraseSize,ImageID: BBBB\n");

    // A sparse image covers its expanded size, not its file size.
    it::TempDir dir;
    const std::string sparse = dir / "system.img";

    // A dense sparse image is larger than what it expands to: it fits an
    // erase size of its expansion, and no smaller one.
    it::WriteFile(sparse, SparseHeader(0xED26FF3A, 1, 32, 16, 4096, 1));
    // The header expands to 4096 * 1 = 0x1000 bytes while the file has 0x1030. Comparing the file
    // size with the erase size would refuse this image; 0xFFF is refused because it is below the
    // expansion.
    images = MakeImages({{"SYST", "0x0", 0x1030, 0x1000, 0, "SPARSE"}});
    images[0]->SetImageFilePath(sparse);
    EXPECT_TRUE(CTimLib::CheckImageOverlap(images, error)) << error;
    images[0]->SetImageEraseSize(0xFFF);
    EXPECT_FALSE(CTimLib::CheckImageOverlap(images, error));
    EXPECT_EQ(error, "Error: ImageFileSize is larger than ImageEraseSize,ImageID: SYST\n");
    it::WriteFile(sparse, SparseHeader(0xED26FF3A, 1, 32, 16, 4096, 16));
    // Here the expansion is 4096 * 16 = 0x10000 bytes, so DATA at 0xF000 lies inside it although
    // the file has only 0x20 bytes. Moved to 0x10000, DATA just touches the end.
    images = MakeImages({{"SYST", "0x0", 0x20, 0, 0, "SPARSE"}, {"DATA", "0xF000", 0x10, 0, 0, "RAW"}});
    images[0]->SetImageFilePath(sparse);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CTimLib::CheckImageOverlap(images, error));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "Error: Images SYST and DATA overlap in flash\n");
    images[1]->SetFlashEntryAddress("0x10000");
    EXPECT_TRUE(CTimLib::CheckImageOverlap(images, error));

    // The largest header's extent from 0x200000000 on passes 2^64: the
    // wrapped end would miss the image at 0x300000000 that it covers.
    it::WriteFile(sparse, SparseHeader(0xED26FF3A, 1, 32, 16, 0xFFFFFFFF, 0xFFFFFFFF, 1));
    // The end would be 2^33 + (2^64 - 2^33 + 1) = 2^64 + 1, which wraps to 1 in 64 bits.
    images = MakeImages({{"SYST", "0x200000000", 0x20, 0, 0, "SPARSE"}, {"DATA", "0x300000000", 0x10, 0, 0, "RAW"}});
    images[0]->SetImageFilePath(sparse);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CTimLib::CheckImageOverlap(images, error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), error);
    EXPECT_EQ(error, "Error: Image SYST ends past the flash address space\n");
    // A header with chunks but no blocks is refused, not taken as size 0.
    it::WriteFile(sparse, SparseHeader(0xED26FF3A, 1, 32, 16, 4096, 0, 5));
    // DATA is in another partition, so no overlap can be the cause of the failure; it has to come
    // from the header.
    images = MakeImages({{"SYST", "0x0", 0x20, 0, 0, "SPARSE"}, {"DATA", "0x0", 0x10, 0, 1, "RAW"}});
    images[0]->SetImageFilePath(sparse);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CTimLib::CheckImageOverlap(images, error));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Sparse_IncompatibleFormat"), std::string::npos);

    // An unreadable sparse image fails the check even when the partitions
    // differ.
    images[0]->SetImageFilePath(dir / "missing.img");
    images[1]->SetPartitionNumber(1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CTimLib::CheckImageOverlap(images, error));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("GetSparseFileRawSize failed." + (dir / "missing.img")),
              std::string::npos);
}

TEST(TimLibCrc, MatchesTheBitReversedComplementOfCrc32)
{
    const char* check = "123456789";
    // Worked through for this text: the standard CRC-32 is 0xCBF43926, its complement is
    // 0x340BC6D9, and that with its bits in reverse order is 0x9B63D02C.
    EXPECT_EQ(CTimLib::CalcCrc32(reinterpret_cast<const uint8_t*>(check), 9), 0x9B63D02Cu);
    // With no data the start value comes back unchanged, and the null pointer is accepted together
    // with a length of 0.
    EXPECT_EQ(CTimLib::CalcCrc32(nullptr, 0), 0xFFFFFFFFu);

    // zlib's CRC-32 is the reflected form; ours is its bit-reversed
    // complement, over any data.
    for (const size_t size : {size_t(1), size_t(4), size_t(4099)}) {
        const std::vector<uint8_t> data = it::RandomBytes(size, 7);
        // zlib complements its result at the end; the XOR undoes that. The loop then moves bit 0
        // to bit 31, bit 1 to bit 30 and so on.
        uint32_t reflected = static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size()))) ^ 0xFFFFFFFFu;
        uint32_t expected = 0;
        for (int bit = 0; bit < 32; ++bit)
            expected |= ((reflected >> bit) & 1u) << (31 - bit);
        EXPECT_EQ(CTimLib::CalcCrc32(data.data(), static_cast<uint32_t>(data.size())), expected) << size;
    }
}

}  // namespace tim_lib_test
