/*
 * Parses settings text into a map of sections, each a map of keys to text, and answers lookups
 * from it. Load reads the file with a size cap and hands the text to FromText; GetInt builds on
 * GetString and converts at lookup time. Names are lowered both when stored and when looked up,
 * and the two must stay alike or keys are no longer found.
 */
#include "wifitest/airbench/base/ini_reader.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "imagetools/base/tim_lib.h"
#include "wifitest/airbench/base/regular_file.h"

namespace {

// A settings file is a few lines; anything far larger is not ours and is
// read no further than this.
constexpr size_t kMaxFileSize = 1 << 20;

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, which a plain char above 127 may have, hence the
    // unsigned cast.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// White space as the C locale has it: blanks, tabs, line ends.
const auto Trim = &CTimLib::TrimWSCopy;

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // 99 is above every base used here, so any other character ends the number.
    return 99;
}

}  // namespace

PrivateProfile PrivateProfile::Load(const std::filesystem::path& file)
{
    const airbench::FileText read = airbench::ReadRegularFile(file, kMaxFileSize);
    if (!read.ok) {
        // A missing file is the usual case; anything else in its place is
        // worth one line, and the defaults hold.
        if (!read.missing)
            std::fprintf(stderr, "Airbench: settings file %s %s; the defaults are used\n", file.string().c_str(),
                         read.regular ? "cannot be read" : "is not a regular file");
        return {};
    }
    return FromText(read.text);
}

PrivateProfile PrivateProfile::FromText(const std::string& text)
{
    PrivateProfile profile;
    std::istringstream lines(text);
    std::string line;
    // Points into the profile's map; std::map keeps its elements in place on insertion, so the
    // pointer survives new sections.
    std::map<std::string, std::string>* section = nullptr;
    while (std::getline(lines, line)) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        if (t[0] == '[') {
            const size_t close = t.find(']');
            // "[ Mode ] x" gives "mode"; without a closing bracket the rest of the line is the
            // name. A section that appears again continues the earlier one.
            const std::string name = Lower(Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            section = &profile.m_sections[name];
            continue;
        }
        // Keys ahead of the first section header belong nowhere and are dropped.
        if (section == nullptr)
            continue;
        // A line without '=' is stored as a key with an empty value, for which GetInt returns its
        // default.
        const size_t eq = t.find('=');
        const std::string key = Lower(Trim(t.substr(0, eq)));
        std::string value = eq == std::string::npos ? std::string() : Trim(t.substr(eq + 1));
        // One matching pair of quotes is removed, after trimming, so blanks inside them survive.
        // The size test keeps a lone quote from serving as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        section->emplace(key, value);  // the first occurrence wins
    }
    return profile;
}

std::optional<std::string> PrivateProfile::GetString(const std::string& section, const std::string& key) const
{
    const auto s = m_sections.find(Lower(section));
    if (s == m_sections.end())
        return std::nullopt;
    const auto k = s->second.find(Lower(key));
    if (k == s->second.end())
        return std::nullopt;
    return k->second;
}

int PrivateProfile::GetInt(const std::string& section, const std::string& key, int defaultValue) const
{
    const auto value = GetString(section, key);
    if (!value || value->empty())
        return defaultValue;
    const std::string& v = *value;
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) {
        negative = v[i] == '-';
        ++i;
    }
    int base = 10;
    // A leading zero alone does not change the base: "010" is 10, while "0x10" is 16.
    if (i + 1 < v.size() && v[i] == '0') {
        const char p = static_cast<char>(std::tolower(static_cast<unsigned char>(v[i + 1])));
        if (p == 'x' || p == 'o' || p == 'b') {
            base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
            i += 2;
        }
    }
    // 32-bit wrap-around, as the system's own conversion does.
    uint32_t result = 0;
    // "0x1Fz" gives 1 * 16 + 15 = 31 and stops at 'z', whose digit value 35 is not below 16.
    for (; i < v.size() && DigitValue(v[i]) < base; ++i)
        result = result * static_cast<uint32_t>(base) + static_cast<uint32_t>(DigitValue(v[i]));
    // Negating while still unsigned keeps wrap-around defined; "-1" becomes 0xFFFFFFFF and
    // converts to -1.
    if (negative)
        result = 0u - result;
    return static_cast<int>(result);
}

std::filesystem::path SettingsFileFor(const std::filesystem::path& program)
{
    // Works on a copy because replace_extension changes the path in place: "tool.exe" becomes
    // "tool.INI".
    std::filesystem::path file = program;
    file.replace_extension(".INI");
    return file;
}
