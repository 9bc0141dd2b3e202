#pragma once

#include <cstdio>
#include <fstream>
#include <istream>
#include <string>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/zmrbhd_exception.h"

// Shared by the section readers of the BLF parser.
namespace blfreader {

// Status and progress lines go to standard output as whole lines.
inline void PrintLine(const std::string& text)
{
    if (ScopedLogSilence::Active())
        return;
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
}

using ::Contains;

// Opens a BLF or key file the parse reads line by line; only a regular file
// is opened (anything else could block the parse for ever).
inline std::ifstream OpenBlfText(const std::string& path, const char* where)
{
    std::ifstream in;
    if (IsReadableRegularFile(path))
        in.open(path);
    if (!in.is_open() || !in) {
        PrintLine("\nOpen blf file failed");
        ThrowZmrbhd("Open blf file failed in %s", where);
    }
    return in;
}

// The next non-blank trimmed line; false at the end of the file. A line the
// readers cannot hold whole fails the parse: the rest of the file would
// otherwise go unread while the reader reported success.
inline bool NextLine(std::istream& in, std::string& line, const std::string& file)
{
    switch (CTimLib::ReadNextLine(in, line)) {
    case CTimLib::LineStatus::Ok:
        return true;
    case CTimLib::LineStatus::End:
        return false;
    case CTimLib::LineStatus::TooLong:
        break;
    }
    ThrowZmrbhd("Line too long in BLF file: %s", CTimLib::TooLongLineMessage(line, file).c_str());
}

}  // namespace blfreader
