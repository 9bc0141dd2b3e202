#pragma once

// BLF file names as Burnhold takes them from the user, the command line
// and a second start.

#include <optional>
#include <string>

namespace blfpath {

// The longest path a second start may hand over.
inline constexpr size_t kMaxHandOverPath = 4096;

// True when the last four characters are ".blf" in any case.
bool HasBlfExtension(const std::string& name);

// A name without a folder is taken from the program folder; any other
// path is used as it is. Empty stays empty.
std::string ResolveAgainstProgramFolder(const std::string& name, const std::string& programFolder);

// What a second start sends for its argument: the absolute path of a
// ".blf" argument (a bare name from the program folder, any other path
// from the current folder), or nothing.
std::string HandOverArgument(const std::string& argument, const std::string& programFolder,
                             const std::string& currentFolder);

// What the first instance accepts from a hand-over: an absolute path of
// bounded length ending in ".blf" that names an existing regular file.
std::optional<std::string> AcceptHandOver(const std::string& received);

}  // namespace blfpath
