// fuzz-lib: imagetools_base
// Number and text readers over BLF values, and the path joiner over a
// folder and a relative path (split at the first NUL byte of the input).
#include "imagetools/base/path_utils.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/zmrbhd_exception.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string value = input;
    const uint64_t wide = StringToUInt64(value);
    if (input.find("0xFFFFFFFFFF") != std::string::npos)
        Check(wide == 0xFFFFFFFFFFull && value == input);
    (void)StringToUInt32(input.c_str());
    (void)StringToUInt32(value);

    // TrimLine works on the text up to its first NUL, in the caller's buffer.
    std::vector<char> buffer(input.begin(), input.end());
    buffer.push_back('\0');
    const char* kept = TrimLine(buffer.data());
    Check(kept >= buffer.data() && kept < buffer.data() + buffer.size());
    const std::string line(kept);
    std::string trimmed(input.c_str());
    TrimString(trimmed);
    Check(line == trimmed);
    if (!line.empty()) {
        Check(line.front() != ' ' && line.front() != '\n');
        Check(line.back() != ' ' && line.back() != '\n' && line.back() != '\r');
    }

    const size_t split = input.find('\0');
    const std::string base = input.substr(0, split);
    const std::string relative = split == std::string::npos ? std::string() : input.substr(split + 1);
    try {
        const std::string joined = CombinePath(base, relative);
        if (!IsRelativePathString(relative))
            Check(joined == relative);
        else
            Check(joined.find('/') != std::string::npos);
    } catch (const CZMRBHDexception&) {
        // Climbing above the base is a reported failure, not a crash.
    }
    return 0;
}
