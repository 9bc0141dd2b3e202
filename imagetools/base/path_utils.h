#pragma once

#include <string>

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

// Makes a relative path absolute against the program folder, in place.
// An empty or absolute path is left as it is. On failure prints
// "SetAbsolutePath failed.\n" and returns false.
bool SetAbsolutePath(std::string& path, bool createFolder);

// Resolves a relative path against the folder part of base, in place.
// Every "\" becomes "/" first (also for absolute paths). A folder part
// that does not exist is dropped; a last component that names an existing
// folder resolves to that folder. Symbolic links and ".." are settled as
// the operating system would. With createFolder, a missing folder part is
// created (one level) and "Create folder %s failed\n" is printed when that
// fails, with the result false.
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
// does. False when either is empty or cannot be resolved.
bool PathHolds(const std::string& outer, const std::string& inner);
