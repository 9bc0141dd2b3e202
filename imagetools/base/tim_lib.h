#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

class CImageDescription;

// An ordered list of "0x%08X" texts, one 32-bit word each, least significant
// word first. The key and signature classes keep their components this way.
using WordList = std::vector<std::string>;

// The root of the library's classes: the text and number rules that decide how
// every BLF value is read and how every text written back is spelled.
//
// The class holds no state; every utility is static, so a derived class calls
// them on itself and other code calls them as CTimLib::Name(...).
//
// White space in this class means the "C" locale's class: blank, tab, line
// feed, vertical tab, form feed and carriage return.
class CTimLib {
public:
    CTimLib() = default;
    CTimLib(const CTimLib&) = default;
    CTimLib& operator=(const CTimLib&) = default;
    virtual ~CTimLib() = default;

    // Longest line the line readers accept, not counting its line feed.
    static constexpr size_t kMaxLineLength = 1022;

    // ---- Formatting (upper-case digits) -----------------------------------
    static std::string ToHex32String(uint32_t value);  // "0x%08X"
    static std::string ToHex40String(uint64_t value);  // "0x%010llX"
    static std::string ToHex64String(uint64_t value);  // "0x%016llX"
    // "0x1234ABCD" -> "0x1234_ABCD"; texts of 9 characters or fewer come back
    // unchanged; characters from the 11th on are dropped.
    static std::string GroupHex32Text(const std::string& text);
    // "0x0123456789" -> "0x01_2345_6789"; texts of 11 characters or fewer come
    // back unchanged.
    static std::string GroupHex40Text(const std::string& text);

    // ---- Parsing (never fails: unreadable text gives 0) -------------------
    // Trims white space from both ends of the argument itself, then reads it
    // as hexadecimal when it contains "0x" or "0X" anywhere (so "12 (0x10)" is
    // 0x12), else as an integer literal with automatic base (010 is 8).
    // Wider values keep their low 32 bits; "-1" gives 0xFFFFFFFF.
    static uint32_t ParseNumber(std::string& text);
    // The same for a text the caller cannot or need not have trimmed.
    static uint32_t ParseNumber(const std::string& text);
    // Hexadecimal when the first two characters are "0x"/"0X", else automatic
    // base; no trimming.
    static uint32_t ParseNumberCStr(const char* text);
    // "0x"/"0X" plus at least one hex digit and nothing else, or a run of
    // decimal digits that does not start with "0" ("0", "007", "0x" are not).
    static bool IsNumberString(const std::string& text);
    // Every character an ASCII letter (true for the empty text).
    static bool IsAlphaString(const std::string& text);

    // ---- Tags: "TIMH" is the word 0x54494D48 ------------------------------
    // The first four characters (fewer right-aligned over zero bytes) as
    // "0x%08X": "AB" gives 0x00004142, "" gives 0x00000000.
    static std::string TagToHex(const std::string& tag);
    static void AssignTagHex(std::string& destination, const std::string& tag);
    // Only for a text starting with lower-case "0x" and a non-zero value: the
    // word's bytes, most significant first, cut at the first zero byte.
    // Everything else gives "0x0".
    static std::string HexToTag(const std::string& hex);

    // ---- Case and trimming ------------------------------------------------
    // Upper-cases the argument itself and returns the result; with
    // keepHexPrefix a leading "0X" keeps a lower-case "x".
    static std::string ToUpper(std::string& text, bool keepHexPrefix = false);
    static std::string ToUpper(const std::string& text, bool keepHexPrefix = false);
    // Lower-cases the argument itself and returns the result.
    static std::string ToLower(std::string& text);
    static std::string ToLower(const std::string& text);
    static void TrimWS(std::string& text);
    static std::string TrimWSCopy(const std::string& text);
    static std::string TrimLeadingWSCopy(const std::string& text);
    static std::string TrimTrailingWSCopy(const std::string& text);
    // Wraps a non-empty path that holds a blank and no double quote in double
    // quotes; anything else comes back unchanged.
    static std::string QuotePath(const std::string& path);

    // ---- Lines, keys and instruction texts --------------------------------
    enum class LineStatus {
        Ok,       // `line` holds the next non-blank line, trimmed
        End,      // no further line: end of input (or the stream was not good)
        TooLong,  // a line of more than kMaxLineLength characters was met
    };

    // Reads the next non-blank line and trims it. Returns the stream, so
    // `while (GetNextLine(in, line))` reads every line.
    //
    // A line longer than kMaxLineLength characters yields its first
    // kMaxLineLength characters and leaves the stream failed, which ends the
    // loop above exactly as the end of the input does. Readers that must not
    // take a cut file for a complete one (every BLF, package and script
    // reader) use the overload with `status` and fail on TooLong.
    // When no line is left (or the stream is not good on entry) the stream
    // is left failed, so the loop above also ends after a last line without
    // a line feed; `line` is then empty, or keeps its old contents when the
    // stream was not good on entry.
    static std::istream& GetNextLine(std::istream& in, std::string& line);
    // As above, and tells the three outcomes apart: Ok, End or TooLong.
    static std::istream& GetNextLine(std::istream& in, std::string& line, LineStatus& status);
    // The same as a result: Ok, End or TooLong.
    static LineStatus ReadNextLine(std::istream& in, std::string& line);
    // Every reader fails its parse on a TooLong line with this one message:
    // it names the line by its first characters (`line` as ReadNextLine
    // left it) and, when given, the file.
    static std::string TooLongLineMessage(const std::string& line, const std::string& file = std::string());
    // Prints that message through the error log; for readers that report by
    // their result.
    static void ReportTooLongLine(const std::string& line, const std::string& file = std::string());

    // Writes the text when the stream is good, then flushes it in any case.
    static std::ostream& WriteString(std::ostream& out, const std::string& text);

    // "key = value": false for a ";" comment line or a line without "=";
    // both parts trimmed; further "=" stay in the value.
    static bool SplitKeyValue(const std::string& line, std::string& key, std::string& value);
    // For instruction lines "NAME = <params>    ;comment": the line keeps its
    // characters up to and including the first ">", the comment gets the rest
    // after its first ";" (all of the rest when there is no ";"). A line
    // without ">" becomes empty and is taken whole as the comment.
    static void SplitOffComment(std::string& line, std::string& comment);
    // Removes the first "<" and then the first ">". Throws std::out_of_range
    // when either is missing: callers pass texts that hold both, and readers
    // of outside input check first.
    static void StripAngleBrackets(std::string& text);
    // Value after a key. The value starts at the key's length counted from the
    // start of the line (not from where the key was found), after any "=",
    // blanks, line feeds and tabs. False for a ";" line or a missing key.
    static bool GetTextAfterKey(const std::string& line, const std::string& key, std::string& value);
    static bool GetNumberAfterKey(const std::string& line, const std::string& key, uint32_t& value);
    // Rewinds the stream and looks for the first line that begins with the
    // declaration name; `rest` is the trimmed text after it. With `warn` a
    // missing declaration prints a four-line warning.
    static bool FindDeclaration(std::istream& in, const std::string& name, std::string& rest, bool warn);
    // Reads the next non-comment line and takes the number after `name`.
    static bool GetDeclarationValue(std::istream& in, const std::string& name, uint32_t& value);

    // ---- Word lists -------------------------------------------------------
    // False when the list holds more than `count` texts; else parses text i
    // into words[i] and leaves the other elements alone.
    static bool StringListToWords(const WordList& list, uint32_t* words, size_t count);
    // Significant length of a key component in bits: 32 per text, less 32
    // for each "0x00000000" text counted down from the most significant one;
    // the least significant text is never examined, so a non-empty list
    // gives at least 32.
    static uint32_t GetKeyComponentBits(const WordList& list);
    // False when the list holds fewer than `count` texts; else replaces the
    // first `count` texts with "0x%08X" of the words.
    static bool WordsToStringList(const uint32_t* words, WordList& list, size_t count);
    // Pads with "0x00000000" or cuts from the end to `count` texts; sets
    // `changed` only when it added or removed anything. Always true.
    static bool ResizeWordList(WordList& list, size_t count, bool& changed);

    // ---- Files and image lists --------------------------------------------
    // Expanded size (block size x total blocks) of an Android sparse image.
    // Prints the failure and returns false for an unreadable file, a bad
    // magic (also a file shorter than the header) or an incompatible or
    // impossible header (chunks but no blocks, blocks of no size).
    static bool GetSparseFileRawSize(const std::string& path, uint64_t& size);
    // True when every image fits its erase size and no two images of one
    // partition overlap in flash; else `error` holds the one-line reason
    // (also for an image that would end past the 64-bit address space).
    // `images` is any range of pointers (raw or owning) to image descriptions.
    template <class Range>
    static bool CheckImageOverlap(const Range& images, std::string& error)
    {
        std::vector<const CImageDescription*> list;
        for (const auto& image : images)
            list.push_back(&*image);
        return CheckImageOverlapList(list, error);
    }
    static bool CheckImageOverlapList(const std::vector<const CImageDescription*>& images,
                                      std::string& error);

    // ---- Other ------------------------------------------------------------
    static void SwapEndian32(uint32_t value, uint32_t& out);
    // The boot ROM's CRC: register 0xFFFFFFFF, polynomial 0x04C11DB7 shifted
    // left, data fed least significant bit first, no final XOR. (It is the
    // bit-reversed complement of the common CRC-32.)
    static uint32_t CalcCrc32(const uint8_t* buffer, uint32_t length);
};
