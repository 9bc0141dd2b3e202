/*
 * Opens a file, reads up to the bound in one call and tells through flags how that went.
 */
#include "wifitest/airbench/base/regular_file.h"

#include <cerrno>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/unique_file.h"

namespace airbench {

FileText ReadRegularFile(const std::filesystem::path& file, size_t maxBytes)
{
    FileText result;
    UniqueFile in(OpenRegularFile(file.string(), "rb"));
    if (!in) {
        result.missing = errno == ENOENT;
        result.regular = errno != EINVAL;
        return result;
    }
    result.text.resize(maxBytes);
    const size_t got = std::fread(result.text.data(), 1, maxBytes, in.get());
    if (std::ferror(in.get()))
        return FileText{};
    result.text.resize(got);
    // Only a full buffer can be cut: with a bound of 4, a 4-byte file meets EOF here and a 5-byte
    // one does not.
    result.cut = got == maxBytes && std::fgetc(in.get()) != EOF;
    result.ok = true;
    return result;
}

}  // namespace airbench
