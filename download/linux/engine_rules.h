#pragma once

// Small rules both download engines follow, kept once.

#include <algorithm>
#include <cstdint>
#include <string>

// A percentage of progress as the program is shown it: at most 100, and
// never below what was shown before. An estimate may run past the image's
// size, and a device's own report may fall behind the estimate; `shown`
// keeps what was shown of the one image.
inline int32_t ShownPercent(int32_t& shown, uint64_t part, uint64_t whole)
{
    const uint64_t percent = whole == 0 || part >= whole ? 100 : part * 100 / whole;
    shown = std::max(shown, int32_t(percent));
    return shown;
}

// Where an upload area's data go: a relative name lies in the program
// folder, as every relative path given to the tools does, never in
// whatever folder the program was started from.
inline std::string UploadOutputPath(const std::string& programFolder, const std::string& name)
{
    if (name.empty() || name[0] == '/' || programFolder.empty())
        return name;
    return programFolder + "/" + name;
}
