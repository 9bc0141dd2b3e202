// Reading a file the program is handed (its settings, a table the user
// picks): a regular file only, so a FIFO or a device under the name can
// never hold the program, and never more than the caller's bound.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace airbench {

struct FileText {
    bool ok = false;       // the file was a regular file and was read
    bool missing = false;  // there is no file of that name
    bool regular = true;   // false: it exists but is no regular file
    bool cut = false;      // it was longer than the bound; the rest is not read
    std::string text;
};

FileText ReadRegularFile(const std::filesystem::path& file, size_t maxBytes);

}  // namespace airbench
