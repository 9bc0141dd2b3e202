#pragma once

#include <string>
#include <vector>

// Path helpers. Relative paths given to the tools mean relative to the
// program folder (GetExeDirectory, program_folder.h), and image paths in a
// BLF relative to the BLF's folder. Resolution never changes the process's
// working directory, so other threads may open relative paths meanwhile.

// The current working directory.
std::string GetCurrentDir();

// True when the path, after TrimLine's trimming, does not begin with "/".
bool IsRelativePath(const std::string& path);

// True when the path is empty or its first character is not "/" (no
// trimming).
bool IsRelativePathString(const std::string& path);

// Makes a relative path absolute against the program folder, in place, as
// ConvertToAbsolutePath does, except that a folder part that does not exist
// is kept: a path given to a program never loses a part, so it names what
// the user meant or nothing at all (productB/board.blf never becomes the
// board.blf beside the program). An empty or absolute path is left as it
// is. On failure prints "SetAbsolutePath failed.\n" and returns false.
bool SetAbsolutePath(std::string& path, bool createFolder);

// Resolves a relative path against the folder part of base, in place.
// Every "\" becomes "/" first (also for absolute paths). A folder part
// that does not exist is dropped; a last component that names an existing
// folder resolves to that folder. Symbolic links and ".." are settled as
// the operating system would. With createFolder, a missing folder part is
// created (one level) and "Create folder %s failed\n" is printed when that
// fails, with the result false. The BLF reader resolves image paths with
// it: a BLF written on another machine names its images under folders that
// do not exist here and finds them beside itself.
bool ConvertToAbsolutePath(std::string& path, const std::string& base, bool createFolder);

// Joins a folder and a relative path, resolving only leading "./" and
// "../" parts (inner ones stay). An absolute second path is returned as it
// is. Throws CZMRBHDexception when "../" climbs above the base, or the base
// is empty while the path is relative.
std::string CombinePath(const std::string& baseFolder, const std::string& relativePath);

// CombinePath of the program folder and the relative path. Throws
// CZMRBHDexception when the program folder cannot be read.
std::string GetPathFromExeDir(const std::string& relativePath);

// The part up to and including the last "/" (the whole path without one).
std::string GetFolderOfPath(const std::string& path);

// The part before the last "/" (the whole path without one).
std::string GetParentPath(const std::string& path);

// The folder of the reference path (before its last "/", all of it without
// one), a "/" and the file name; empty when the file name is empty.
std::string GetSiblingPath(const std::string& fileName, const std::string& referencePath);

// Replaces the path by its part after the last "/".
void StripFolder(std::string& path);

// True when `outer` is `inner` or a folder that holds it, both resolved
// (links, "." and "..") as far as they exist; "a/b/" names b, as "a/b"
// does. Two names of one file (a hard link) are the same file. False when
// either is empty or cannot be resolved.
bool PathHolds(const std::string& outer, const std::string& inner);

// ---- The output rule ------------------------------------------------------
//
// Every program that writes a file or fills a folder calls CheckOutputPath
// with the path it will really write (after its own resolution: the
// program folder, the working directory or the BLF's folder) and every file
// or folder the run reads (the BLF, its images and DTIM files, key files,
// the files it packs), before it writes anything. The BLF tools get their
// inputs from CheckBlfRunOutput (imagetools/toolapi/blf_info_entries.h).

// What a program writes at the output path.
enum class OutputKind {
    File,    // one file, staged beside its name and renamed into place
    Folder,  // a folder the program makes (with its missing levels) or fills
};

// The first input that `output` is, or (as a folder) holds; empty when it
// spares them all.
std::string InputReplacedBy(const std::string& output, const std::vector<std::string>& inputs);

// True when the program may write `output`:
//   - it is none of `inputs` and holds none of them, so no run writes over
//     what it reads;
//   - it lies in none of `packedFolders`, the folders the run packs whole
//     (an output staged there would be packed into itself);
//   - a file's folder exists: a missing folder part is never dropped nor
//     made up, the run fails instead;
//   - a file output is no existing folder, a folder output no existing
//     file.
// Otherwise prints one line naming the output (and the input it would
// replace), "Refusing to write %s: ...\n", and returns false. Nothing is
// created or removed either way.
bool CheckOutputPath(const std::string& output, OutputKind kind, const std::vector<std::string>& inputs,
                     const std::vector<std::string>& packedFolders = {});
