// fuzz-lib: imagetools_base
// The keyed lookup over an arbitrary file. The input's first line names the
// section, its second line the key, and the whole input is the file. Each
// input gets a fresh lookup object (so a fresh cache) and the answer is
// compared with a plain line-by-line scan of the same rules.
#include "imagetools/base/blf_lookup.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imagetools/base/zmrbhd_exception.h"

#include "fuzz/fuzz_check.h"

namespace {

// One file per fuzzing process, removed at exit.
struct ScratchFile {
    std::string path;
    ScratchFile()
    {
        char name[] = "/tmp/keyed_lookup_fuzz_XXXXXX";
        const int fd = mkstemp(name);
        Check(fd >= 0);
        close(fd);
        path = name;
    }
    ~ScratchFile() { std::remove(path.c_str()); }
};

std::string_view Trim(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \n");
    if (start == std::string_view::npos)
        return {};
    text.remove_prefix(start);
    return text.substr(0, text.find_last_not_of(" \n\r") + 1);
}

// The lookup as a scan: find the section's first header, then the first
// later line whose key matches.
std::string Scan(std::string_view file, const std::string& section, const std::string& key,
                 const std::string& fallback)
{
    bool inSection = false;
    while (!file.empty()) {
        const size_t lf = file.find('\n');
        std::string_view line = file.substr(0, lf);
        file.remove_prefix(lf == std::string_view::npos ? file.size() : lf + 1);
        line = Trim(line.substr(0, line.find('\0')));
        if (!inSection) {
            std::string name;
            if (line.find('[') != std::string_view::npos && line.find(']') != std::string_view::npos &&
                CBlfLookup::ReadSectionHeader(std::string(line), name) && name == section)
                inSection = true;
            continue;
        }
        const size_t equals = line.find('=');
        const std::string_view k = equals == std::string_view::npos ? line : Trim(line.substr(0, equals));
        const std::string_view v = equals == std::string_view::npos ? line : Trim(line.substr(equals + 1));
        if (k == key)
            return std::string(v);
    }
    return fallback;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchFile scratch;
    const std::string text(reinterpret_cast<const char*>(data), size);
    FILE* out = std::fopen(scratch.path.c_str(), "wb");
    Check(out != nullptr);
    Check(std::fwrite(text.data(), 1, text.size(), out) == text.size());
    Check(std::fclose(out) == 0);

    const size_t first = text.find('\n');
    const std::string section = text.substr(0, first);
    const size_t second = first == std::string::npos ? std::string::npos : text.find('\n', first + 1);
    const std::string key =
        first == std::string::npos ? "" : text.substr(first + 1, second == std::string::npos ? second : second - first - 1);

    CBlfLookup lookup;
    const std::string found = lookup.GetProfileString(section, key, "<fallback>", scratch.path);
    Check(found == Scan(text, section, key, "<fallback>"));
    // Asked again, the cached index gives the same answer.
    Check(lookup.GetProfileString(section, key, "<fallback>", scratch.path) == found);
    lookup.GetProfileInt(section, key, 7, scratch.path);
    lookup.GetProfileString("TIM_Configuration", "Version", "", scratch.path);
    lookup.ClearBlfCache();
    return 0;
}
