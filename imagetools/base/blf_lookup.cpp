#include "imagetools/base/blf_lookup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/base/unique_file.h"

namespace {

constexpr const char* kNotFound = "NOT_FOUND";

[[noreturn]] void Fail(const char* text)
{
    PrintLog("%s\n", text);
    ThrowZmrbhd("%s", text);
}

// The lookup's own trimming: spaces and line feeds in front, spaces, line
// feeds and carriage returns behind. Tabs stay.
std::string_view TrimLookup(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \n");
    if (start == std::string_view::npos)
        return {};
    text.remove_prefix(start);
    const size_t last = text.find_last_not_of(" \n\r");
    return text.substr(0, last + 1);
}

bool ReadHeaderName(std::string_view line, std::string_view& name)
{
    if (line.empty() || line[0] != '[')
        return false;
    const size_t close = line.find_first_of("]\r\n", 1);
    if (close == std::string_view::npos || line[close] != ']')
        return false;
    name = line.substr(1, close - 1);
    return true;
}

}  // namespace

// The file's contents and an index over its lines, built once per file so
// that each lookup costs two hash look-ups and a binary search instead of a
// scan of the file. The views point into `contents`, which never changes or
// moves once the index is built.
struct CBlfLookup::Cache {
    std::string contents;
    // Line number of the first header of each section name.
    std::unordered_map<std::string_view, size_t> firstHeader;
    // Each distinct key's number, in order of first appearance.
    std::unordered_map<std::string_view, size_t> keyIds;
    // The line numbers of key k, ascending, are
    // keyLines[keyStart[k]] .. keyLines[keyStart[k + 1] - 1]: one array for
    // all keys instead of a small allocation per key.
    std::vector<size_t> keyStart;
    std::vector<size_t> keyLines;
    // The value of each line, by line number.
    std::vector<std::string_view> values;

    void Build()
    {
        std::string_view text(contents);
        // Sized up front so that a large BLF is not rehashed over and over
        // while it is indexed.
        const size_t lines = static_cast<size_t>(std::count(contents.begin(), contents.end(), '\n')) + 1;
        keyIds.reserve(lines);
        values.reserve(lines);
        std::vector<size_t> lineKey;
        lineKey.reserve(lines);
        while (!text.empty()) {
            const size_t lf = text.find('\n');
            std::string_view line = text.substr(0, lf);
            text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
            // A NUL ends the line's text, as it ends a C string.
            line = TrimLookup(line.substr(0, line.find('\0')));

            std::string_view name;
            if (line.find('[') != std::string_view::npos && line.find(']') != std::string_view::npos &&
                ReadHeaderName(line, name))
                firstHeader.emplace(name, values.size());

            std::string_view key = line;
            std::string_view value = line;
            const size_t equals = line.find('=');
            if (equals != std::string_view::npos) {
                key = TrimLookup(line.substr(0, equals));
                value = TrimLookup(line.substr(equals + 1));
            }
            lineKey.push_back(keyIds.emplace(key, keyIds.size()).first->second);
            values.push_back(value);
        }

        // Counting sort of the line numbers by key; each key's lines stay
        // in file order.
        keyStart.assign(keyIds.size() + 1, 0);
        for (const size_t id : lineKey)
            ++keyStart[id + 1];
        for (size_t id = 1; id < keyStart.size(); ++id)
            keyStart[id] += keyStart[id - 1];
        keyLines.resize(lineKey.size());
        std::vector<size_t> next(keyStart.begin(), keyStart.end() - 1);
        for (size_t lineNumber = 0; lineNumber < lineKey.size(); ++lineNumber)
            keyLines[next[lineKey[lineNumber]]++] = lineNumber;
    }
};

const CBlfLookup::Cache& CBlfLookup::CacheFor(const std::string& file)
{
    if (file != m_cachedPath) {
        UniqueFile handle(OpenRegularFile(file, "rb"));
        struct stat info {};
        if (!handle || fstat(fileno(handle.get()), &info) != 0)
            Fail("Open blf file failed");
        // Far above any real board: a larger file is refused before its
        // bytes are read.
        if (static_cast<uint64_t>(info.st_size) > kMaxFileSize) {
            PrintLog("Error: %s is larger than %llu bytes\n", file.c_str(),
                     static_cast<unsigned long long>(kMaxFileSize));
            ThrowZmrbhd("BLF file too large: %s", file.c_str());
        }
        std::shared_ptr<Cache> cache;
        try {
            cache = std::make_shared<Cache>();
            cache->contents.resize(static_cast<size_t>(info.st_size));
        } catch (const std::bad_alloc&) {
            Fail("Allocate memory failed");
        } catch (const std::length_error&) {
            Fail("Allocate memory failed");
        }
        const size_t got = std::fread(cache->contents.data(), 1, cache->contents.size(), handle.get());
        if (got != cache->contents.size() || std::ferror(handle.get()))
            Fail("Open blf file failed");
        try {
            cache->Build();
        } catch (const std::bad_alloc&) {
            Fail("Allocate memory failed");
        }
        // Path and contents change together, only once the new file is in.
        m_cache = std::move(cache);
        m_cachedPath = file;
    }
    if (!m_cache)
        Fail("blf buffer is Null");
    return *m_cache;
}

const std::string& CBlfLookup::GetCachedText(const std::string& file)
{
    return CacheFor(file).contents;
}

std::string CBlfLookup::GetProfileString(const std::string& section, const std::string& key,
                                         const std::string& defaultValue, const std::string& file)
{
    const Cache& cache = CacheFor(file);
    const auto header = cache.firstHeader.find(section);
    if (header == cache.firstHeader.end())
        return defaultValue;
    const auto id = cache.keyIds.find(key);
    if (id == cache.keyIds.end())
        return defaultValue;
    // The first entry after the section's first header, wherever it lies.
    const auto first = cache.keyLines.begin() + static_cast<std::ptrdiff_t>(cache.keyStart[id->second]);
    const auto last = cache.keyLines.begin() + static_cast<std::ptrdiff_t>(cache.keyStart[id->second + 1]);
    const auto line = std::upper_bound(first, last, header->second);
    if (line == last)
        return defaultValue;
    return std::string(cache.values[*line]);
}

bool CBlfLookup::GetProfileString(const std::string& section, const std::string& key,
                                  const std::string& defaultValue, std::string& out, const std::string& file)
{
    out = GetProfileString(section, key, defaultValue, file);
    return !out.empty();
}

uint32_t CBlfLookup::GetProfileInt(const std::string& section, const std::string& key, uint32_t defaultValue,
                                   const std::string& file)
{
    const std::string text = GetProfileString(section, key, kNotFound, file);
    if (text == kNotFound)
        return defaultValue;
    const auto value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
    if (value != 0)
        return value;
    return (!text.empty() && text[0] == '0') ? 0 : defaultValue;
}

void CBlfLookup::ClearBlfCache()
{
    m_cachedPath.clear();
    m_cache.reset();
}

bool CBlfLookup::ReadSectionHeader(const std::string& line, std::string& name)
{
    std::string_view found;
    if (!ReadHeaderName(std::string_view(line.c_str()), found))
        return false;
    name.assign(found);
    return true;
}

bool CBlfLookup::IsHexDigit(char c)
{
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool CBlfLookup::TrimTrailingNonHex(std::string& text)
{
    while (text.size() > 1 && !IsHexDigit(text.back()))
        text.pop_back();
    return !text.empty() && IsHexDigit(text.back());
}
