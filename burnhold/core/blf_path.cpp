/*
 * Judges and builds BLF path texts by string work alone, until a path received from another start
 * is checked against the file system. HandOverArgument runs on the sending side and AcceptHandOver
 * on the receiving side, which tests the text afresh instead of relying on the sender.
 */
#include "burnhold/core/blf_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace blfpath {

bool HasBlfExtension(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".blf";
}

std::string ResolveAgainstProgramFolder(const std::string& name, const std::string& programFolder)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return name;
    return programFolder + "/" + name;
}

std::string HandOverArgument(const std::string& argument, const std::string& programFolder,
                             const std::string& currentFolder)
{
    // This test comes first because it also turns away an empty argument, on which front() below
    // would be undefined.
    if (!HasBlfExtension(argument))
        return {};
    if (argument.front() == '/')
        return argument;
    if (argument.find('/') == std::string::npos)
        return programFolder + "/" + argument;
    return currentFolder + "/" + argument;
}

std::optional<std::string> AcceptHandOver(const std::string& received)
{
    if (received.empty() || received.size() > kMaxHandOverPath || received.front() != '/')
        return std::nullopt;
    // stat stops at the first zero byte, so "/a", a zero and ".blf" would pass the extension test
    // while "/a" was examined.
    if (received.find('\0') != std::string::npos || !HasBlfExtension(received))
        return std::nullopt;
    struct stat info {};
    if (::stat(received.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return received;
}

}  // namespace blfpath
