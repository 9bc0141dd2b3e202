#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imagetools/base/tim_lib.h"

// Keyed lookup in BLF-style text files (the BLF itself, a package's cfg.ini,
// the upload configuration, flash layouts): a value is found by section name
// and key. The BLF parser and the other readers derive from this class or
// hold one.
//
// The text as the lookup sees it:
// - A line ends at a line feed; a final line without one counts too.
//   Lines of any length are read whole.
// - Trimming removes spaces and line feeds at the start and spaces, line
//   feeds and carriage returns at the end (CR LF files read like LF files).
//   A tab is an ordinary character, so a key written after a tab never
//   matches. A NUL byte ends its line's text.
// - A section header is a trimmed line that starts with "[" and holds a "]";
//   its name is everything between "[" and the first "]", untrimmed.
// - An entry is "key = value", each trimmed; a line without "=" is an entry
//   whose key and value are the whole line. There is no comment syntax: a
//   ";" line simply has a key that never matches, and a value keeps its
//   trailing "; comment".
// - Names and keys are compared exactly, case-sensitively.
//
// Lookup rules, relied on by existing BLFs:
// - Only the first header of a section name counts.
// - After that header every following line of the file is a candidate, so a
//   key missing from its section is found in a later section.
// - The first matching line wins.
//
// The file is read once per path: the object keeps its contents and an index
// built from them, keyed by the path text alone. A file changed on disk is
// not read again until another path is asked for or ClearBlfCache runs.
// One object must not be used from two threads at once.
class CBlfLookup : public CTimLib {
public:
    CBlfLookup() = default;
    // Copies share the cached contents, which never change once read.
    CBlfLookup(const CBlfLookup&) = default;
    CBlfLookup& operator=(const CBlfLookup&) = default;
    ~CBlfLookup() override = default;

    // The largest file the lookup reads (64 MiB, far above any real board);
    // a larger one is refused before it is read.
    static constexpr uint64_t kMaxFileSize = uint64_t{64} << 20;

    // The value of `key` in `section` of `file`, or `defaultValue` when there
    // is none. Throws CZMRBHDexception (after printing the same line) with
    // "Open blf file failed" when the file cannot be read (the cache is left
    // as it was or is not a regular file), a "too large" message for a file
    // over kMaxFileSize, "Allocate memory failed" when its contents do not fit in
    // memory, and "blf buffer is Null" for a path equal to the cached one
    // while nothing is cached (an empty path on a fresh or cleared object).
    std::string GetProfileString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue, const std::string& file);
    // The same with the result in `out`; true when `out` is not empty, so a
    // missing key with a non-empty default gives true.
    bool GetProfileString(const std::string& section, const std::string& key,
                          const std::string& defaultValue, std::string& out, const std::string& file);

    // The value read as strtoul does with base 0 (low 32 bits). A missing
    // key, an empty or non-numeric value and the value "NOT_FOUND" give
    // `defaultValue`; a written zero gives 0.
    uint32_t GetProfileInt(const std::string& section, const std::string& key, uint32_t defaultValue,
                           const std::string& file);

    // Forgets the cached path and contents; the next lookup reads its file.
    void ClearBlfCache();

    // True, with the name in `name`, when the trimmed line is a section
    // header ("[" first, then a "]" before any CR or LF).
    static bool ReadSectionHeader(const std::string& line, std::string& name);
    static bool IsHexDigit(char c);
    // Removes trailing characters that are not hexadecimal digits, never the
    // first character; true when the character that stopped it is a digit.
    static bool TrimTrailingNonHex(std::string& text);

protected:
    // The whole text of `file` as the lookups see it, read (and cached) like
    // a lookup would; fails as GetProfileString does.
    const std::string& GetCachedText(const std::string& file);

private:
    struct Cache;
    const Cache& CacheFor(const std::string& file);

    std::string m_cachedPath;
    std::shared_ptr<const Cache> m_cache;  // null until a file has been read
};
