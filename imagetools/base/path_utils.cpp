/*
 * Turns relative paths into absolute ones and decides whether a run may write its output path.
 * SetAbsolutePath and ConvertToAbsolutePath share ResolveAgainst, which asks the file system, and
 * differ in the base and in the fate of a missing folder part; CombinePath joins by text alone.
 * CheckOutputPath rests on PathHolds, which compares resolved paths component by component and
 * then falls back to device and inode.
 */
#include "imagetools/base/path_utils.h"

#include "imagetools/base/log.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The physical path of a folder that a process could change into, as the
// working directory would read back after the change; false when it is not
// an existing folder (the change would fail).
bool EnterFolder(const fs::path& folder, std::string& physical)
{
    // The overloads taking an error code report failures through it instead of throwing, so a
    // folder that cannot be examined counts as one that cannot be entered.
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return false;
    const fs::path resolved = fs::canonical(folder, ec);
    if (ec)
        return false;
    physical = resolved.string();
    return true;
}

std::string JoinName(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    // A search backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

// ConvertToAbsolutePath's resolution; `keepMissingFolder` keeps a folder
// part that does not exist (as text) instead of dropping it.
bool ResolveAgainst(std::string& path, const std::string& base, bool createFolder, bool keepMissingFolder);

}  // namespace

std::string GetCurrentDir()
{
    // An unreadable current directory, for example one removed meanwhile, gives an empty string
    // instead of an exception.
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

bool IsRelativePath(const std::string& path)
{
    size_t i = 0;
    while (i < path.size() && (path[i] == ' ' || path[i] == '\n'))
        ++i;
    // " /a" counts as absolute here, while IsRelativePathString calls it relative. A path of
    // nothing but spaces and line ends is relative.
    return i == path.size() || path[i] != '/';
}

bool IsRelativePathString(const std::string& path)
{
    return path.empty() || path[0] != '/';
}

bool SetAbsolutePath(std::string& path, bool createFolder)
{
    if (path.empty() || !IsRelativePath(path))
        return true;
    bool resolved = false;
    // GetExeDirectory throws when the program path cannot be read; caught here, that becomes the
    // same false result as a failed resolution.
    try {
        // Only the folder part of the base is used; the name is never opened.
        resolved = ResolveAgainst(path, GetExeDirectory() + "/Programme", createFolder, true);
    } catch (const CZMRBHDexception& e) {
        PrintErrorLog("%s\n", e.GetMessage().c_str());
    }
    if (!resolved) {
        PrintErrorLog("SetAbsolutePath failed.\n");
        return false;
    }
    return true;
}

bool ConvertToAbsolutePath(std::string& path, const std::string& base, bool createFolder)
{
    return ResolveAgainst(path, base, createFolder, false);
}

namespace {

bool ResolveAgainst(std::string& path, const std::string& base, bool createFolder, bool keepMissingFolder)
{
    // Done before the absolute test, so "\a\b" becomes "/a/b" and is then left alone as an
    // absolute path.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!IsRelativePath(path))
        return true;

    // The folder the path is relative to. Existing folders resolve
    // physically (symbolic links and ".." settled by the system); a bare
    // base name lies in the current directory; a base folder that does not
    // exist is still the folder the caller meant, so it is taken lexically.
    const size_t baseSlash = base.rfind('/');
    // Base "/x/y/b.blf" gives "/x/y", and "/b.blf" gives "/". A base without a slash is tried
    // whole: if it names an existing folder, that folder is the start, otherwise the current
    // directory is.
    std::string baseFolder;
    if (baseSlash == std::string::npos)
        baseFolder = base;
    else if (baseSlash == 0)
        baseFolder = "/";
    else
        baseFolder = base.substr(0, baseSlash);

    std::string start;
    if (baseFolder.empty() || !EnterFolder(baseFolder, start)) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec)
            return false;
        if (baseSlash == std::string::npos) {
            start = cwd.string();
        } else {
            // An absolute baseFolder replaces cwd in this join. weakly_canonical follows links in
            // the part that exists and settles the rest by text, so a missing folder is no error.
            const fs::path meant = fs::weakly_canonical(cwd / baseFolder, ec);
            if (ec)
                return false;
            start = meant.string();
        }
    }

    // "img/a.bin" splits into "img" and "a.bin". A path ending in a slash has an empty last part,
    // and its result ends in a slash too.
    const size_t slash = path.rfind('/');
    const std::string folderPart = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string lastPart = slash == std::string::npos ? path : path.substr(slash + 1);

    if (createFolder && !folderPart.empty()) {
        const fs::path wanted = fs::path(start) / folderPart;
        std::error_code ec;
        if (!fs::exists(wanted, ec)) {
            // Only the last level is made: for "a/b/x.bin" this fails when "a" is missing.
            fs::create_directory(wanted, ec);
            if (ec || !fs::is_directory(wanted, ec)) {
                PrintLog("Create folder %s failed\n", folderPart.c_str());
                return false;
            }
        }
    }

    // A folder part that cannot be entered is dropped from the result, or
    // kept as it was written.
    std::string folder = start;
    // With start "/p", path "img/a.bin" and no folder "/p/img", the result is "/p/a.bin" when the
    // part is dropped and "/p/img/a.bin" when it is kept.
    if (!folderPart.empty()) {
        std::string entered;
        if (EnterFolder(fs::path(start) / folderPart, entered))
            folder = entered;
        else if (keepMissingFolder)
            folder = JoinName(start, folderPart);
    }

    // A last part naming an existing folder resolves to that folder itself.
    std::string result;
    std::string entered;
    // A last part of ".." moves up to the parent, while "." enters the folder itself and is
    // therefore joined as text: "/p/.".
    if (!lastPart.empty() && EnterFolder(fs::path(folder) / lastPart, entered) && entered != folder)
        result = entered;
    else
        result = JoinName(folder, lastPart);

    // Failures return before this point, so they leave the path as it was given apart from the
    // changed backslashes.
    path = result;
    return true;
}

}  // namespace

std::string CombinePath(const std::string& baseFolder, const std::string& relativePath)
{
    if (!IsRelativePathString(relativePath))
        return relativePath;
    // Also guards the call of back() below, which needs a base that is not empty.
    if (baseFolder.empty())
        ThrowZmrbhd("Cannot place %s in an empty folder path", relativePath.c_str());

    std::string base = baseFolder;
    std::string rest = relativePath;
    // With the slash left on "/a/b/", the first "../" would remove only that slash and not the
    // folder "b".
    if (base.back() == '/')
        base.pop_back();

    if (StartsWith(rest, "../")) {
        while (StartsWith(rest, "../")) {
            rest.erase(0, 3);
            // Base "/a/b" with "../../c" shrinks to "/a", then to an empty text, and gives "/c". A
            // third "../" would find no slash left and throw.
            const size_t slash = base.rfind('/');
            if (slash == std::string::npos)
                ThrowZmrbhd("Path %s climbs above the folder %s", relativePath.c_str(), baseFolder.c_str());
            base.resize(slash);
        }
        return base + "/" + rest;
    }
    if (StartsWith(rest, "./"))
        return base + "/" + rest.substr(2);
    return base + "/" + rest;
}

std::string GetPathFromExeDir(const std::string& relativePath)
{
    std::string folder = GetExeDirectory();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return CombinePath(folder, relativePath);
}

std::string GetFolderOfPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

std::string GetParentPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "/a" has its slash at 0 and gives an empty text, from which GetSiblingPath still builds a
    // correct "/name".
    return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string GetSiblingPath(const std::string& fileName, const std::string& referencePath)
{
    if (fileName.empty())
        return std::string();
    return GetParentPath(referencePath) + "/" + fileName;
}

void StripFolder(std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        path.erase(0, slash + 1);
}

namespace {

// The form in which paths are compared: absolute, with links followed as far as the path exists.
// An empty result stands for failure, and callers must test for it, since two failures would
// otherwise compare equal.
std::filesystem::path ResolvedPath(const std::string& text)
{
    if (text.empty())
        return {};
    std::error_code error;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(text, error), error);
    if (error)
        return {};
    // A trailing slash can leave an empty last component, which would make "a/b/" differ from
    // "a/b".
    return path.has_filename() ? path : path.parent_path();
}

// Two existing names of one file.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    // stat follows links, so a symbolic link matches its target as a hard link matches its twin.
    // Both names must exist.
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsSamePath(const std::string& a, const std::string& b)
{
    const std::filesystem::path pa = ResolvedPath(a);
    return (!pa.empty() && pa == ResolvedPath(b)) || SameFile(a, b);
}

}  // namespace

bool PathHolds(const std::string& outer, const std::string& inner)
{
    const std::filesystem::path a = ResolvedPath(outer);
    const std::filesystem::path b = ResolvedPath(inner);
    if (a.empty() || b.empty())
        return false;
    // The outer path holds the inner one when the comparison used up all its components. "/a/b"
    // holds "/a/b/c" but not "/a/bc", which a plain text prefix would accept.
    return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first == a.end() || SameFile(outer, inner);
}

std::string InputReplacedBy(const std::string& output, const std::vector<std::string>& inputs)
{
    for (const std::string& input : inputs)
        if (PathHolds(output, input))
            return input;
    return std::string();
}

bool CheckOutputPath(const std::string& output, OutputKind kind, const std::vector<std::string>& inputs,
                     const std::vector<std::string>& packedFolders)
{
    const char* out = output.c_str();
    // This has to come first: PathHolds answers false for an empty name, so the input checks below
    // would let it pass.
    if (output.empty()) {
        PrintErrorLog("Refusing to write an output without a name\n");
        return false;
    }
    const std::string input = InputReplacedBy(output, inputs);
    if (!input.empty()) {
        PrintErrorLog("Refusing to write %s: it %s the input %s\n", out, IsSamePath(output, input) ? "is" : "holds",
                      input.c_str());
        return false;
    }
    for (const std::string& folder : packedFolders) {
        // The roles are turned round from the input check: here the output is the inner path.
        // Packed folder "/in" refuses "/in/out.bin" and also "/in" itself.
        if (PathHolds(folder, output)) {
            PrintErrorLog("Refusing to write %s: it lies in the input folder %s\n", out, folder.c_str());
            return false;
        }
    }
    // A link counts as what it points at, and a failed stat counts as nothing there, which a
    // folder output may be.
    struct stat st {};
    const bool exists = ::stat(out, &st) == 0;
    if (kind == OutputKind::Folder) {
        if (exists && !S_ISDIR(st.st_mode)) {
            PrintErrorLog("Refusing to write %s: it is a file, not a folder\n", out);
            return false;
        }
        return true;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        PrintErrorLog("Refusing to write %s: it is a folder\n", out);
        return false;
    }
    // The folder the file goes into: never dropped, never made up.
    const size_t slash = output.find_last_of('/');
    // "out.bin" gives ".", "/out.bin" gives "/" and "d/out.bin" gives "d". For "new/" the folder
    // is "new" itself, so a file output written that way is refused while "new" is missing.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    struct stat folderStat {};
    if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
        PrintErrorLog("Refusing to write %s: the folder %s does not exist\n", out, folder.c_str());
        return false;
    }
    return true;
}
