#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// File and folder services. Nothing here starts a program: folders are
// made and removed with the system's own calls, so no path is ever read by
// a shell. Relative paths are taken against the current directory; callers
// make them absolute first (path_utils.h).

// Folders.
// Removes the folder with everything in it (a symbolic link is removed, not
// followed) and, unless deleteOnly, makes it again (one level). Returns
// whether the folder is gone (deleteOnly) or exists afterwards.
bool RecreateFolder(const std::string& folder, bool deleteOnly);
// True when the folder does not exist; otherwise RecreateFolder(folder, true).
bool DeleteTempFolder(const std::string& folder);
// True for an existing folder. An existing non-folder prints
// "File %s has exist,don't create the same name folder" and gives false.
// Otherwise creates the folder with its missing parents (default mode and
// umask) and returns whether it exists now.
bool CreateFolder(const std::string& folder);

// Removes a file when it exists; a symbolic link is removed itself, its
// target is never touched. Folders are left alone.
void RemoveFile(const std::string& path);

// Tests.
bool IsFileExist(const std::string& path);
bool IsDirectory(const std::string& path);
// True when the process may not both read and write the path (also when it
// does not exist).
bool NoReadWriteAccess(const std::string& path);
// Folder: true when a test file "velkorabhd_testfile" can be created in it
// and removed again (an existing test file: whether it can be deleted).
// File: an existing file must open for appending (its content unchanged);
// a missing one must be creatable (it is removed again).
bool CheckWritePermission(const std::string& path, bool isFolder);

// Opening what is read. A FIFO, a device or a socket under a name the
// input gives would hold the reader forever or feed it endless bytes, so the
// file is opened without blocking and its type checked on the open file
// before anything is read: only a regular file is opened. `mode` is an fopen
// mode for an existing file ("rb" or "rb+"). Returns null with errno set on
// failure: EINVAL for a file that is not a regular file.
std::FILE* OpenRegularFile(const std::string& path, const char* mode = "rb");
// True when the path names a regular file that can be opened for reading
// (as OpenRegularFile, closed again): the test before a stream opens it.
bool IsReadableRegularFile(const std::string& path);
// Opening what is written in place (logs, small report files) for writing
// from its start. A link planted under the name is not followed and only a
// regular file is emptied, so the file cannot be turned into a way to
// overwrite another one. Returns null with errno set on failure: ELOOP for a
// link, EINVAL for a file that is not a regular file.
std::FILE* CreateRegularFile(const std::string& path);

// Sizes.
// 64-bit size from the file's status; prints "Get file size failed: %s.\n"
// and gives 0 on failure.
uint64_t GetFileSizeByStat(const std::string& path);
// 64-bit size; on failure prints "Get file size failed: %s. error:  %s with
// errno: %d\n" and returns false.
bool QueryFileSize(const std::string& path, uint64_t& size);
// 32-bit size (files of 4 GiB or more modulo 2^32); on failure prints
// "Open file %s failed when get file size." and returns false.
bool ReadFileSize(const std::string& path, uint32_t& size);
// As ReadFileSize, giving the size or 0 after the message.
uint32_t GetFileLength(const std::string& path);
// True when the file system of the folder (of a file: its folder) has room
// for `bytes` more; also true when that cannot be learnt, for the writes
// themselves then tell.
bool HasRoomFor(const std::string& path, uint64_t bytes);

// Copies.
// Copies a file's bytes to the destination, replacing it; equal path texts
// do nothing and succeed. The destination is written beside itself under a
// temporary name and renamed into place, so a failure leaves it as it was.
bool CopyFileContent(const std::string& source, const std::string& destination);
bool CopyBinaryFile(const std::string& source, const std::string& destination);
// Creates the folder when missing, then copies the source into it under the
// source's own name.
bool CopyFileToFolder(const std::string& source, const std::string& folder);

// Prints text, ":" and the system's message for the error number, as a
// line.
void PrintErrnoText(const char* text, int errorNumber);
