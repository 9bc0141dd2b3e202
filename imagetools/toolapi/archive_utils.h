#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Moving folders, zip archives and line-end conversion. Archives are written
// and read in process (libzip); folders are moved by starting "mv" with an
// argument vector. No path is ever read by a shell, and every step reports
// its real outcome: a failed move, zip or unzip is a failure.

// Moves a folder as "mv" does. Prints "Rename folder %s to %s\n", then
// "Successfully to move folder %s to %s\n" or a failure line. True when mv
// succeeded, the source is gone and the destination exists.
bool MoveFolder(const std::string& source, const std::string& destination);
// The same, ending with "Successfully to rename folder %s to %s\n".
bool RenameFolder(const std::string& source, const std::string& destination);

// Zips the source (a file, or every file below a folder) into the archive,
// storing each file under its own name without folder parts. Prints
// "Compress file success from %s to %s \n\n." or "Compress file failed from
// %s to %s \n.". The archive is written beside its place and renamed into it
// when complete. Fails when two files share a name, when an item is neither
// a regular file nor a folder (links are not followed) or when there is
// nothing to zip.
bool CompressFile(const std::string& source, const std::string& archive);

// The zip step of the rom-copy package maker: the sources in order into one
// archive, flat names, as CompressFile zips each. A source whose last part
// is "*" stands for the folder's items whose names do not begin with "."
// (in name order), as a shell's wild card would. Prints "Compress file to %s
// successfully\n\n." or "Compress file to %s failed\n\n." with the archive.
bool RunCompressCommand(const std::vector<std::string>& sources, const std::string& archive);

// Bounds on what an archive may unpack to. The total may not pass
// maxTotalSize, nor maxRatio times the archive's own size once past
// ratioFloor: deflate, which the package maker writes, never expands more
// than about 1032 times, so only a bomb meets that bound. An archive with an
// entry in any other form (bzip2, xz, ...), which no maker of this tool set
// writes and which may expand without such a ceiling, is held to the ratio
// from its first byte, and one smaller than smallArchive to at most
// smallArchiveTotal: unpacking it costs seconds at most before it is
// refused. The total is also held against the free space of the output
// folder's file system.
struct ArchiveLimits {
    uint64_t maxEntries = 10000;
    uint64_t maxTotalSize = uint64_t(64) << 30;
    uint64_t maxRatio = 1032;
    uint64_t ratioFloor = uint64_t(1) << 30;
    uint64_t smallArchive = uint64_t(1) << 20;
    uint64_t smallArchiveTotal = uint64_t(256) << 20;
};

// Unpacks an archive into the folder (created when missing), overwriting
// files of the same names. Prints "ExtractFile %s to %s.....\n\n" first.
// Every entry must be a regular file with a flat name (no "/", "\\", "." or
// ".."), names must be unique, and the sizes must stay within the limits;
// otherwise the archive is refused as a whole before anything is written.
// Each file is written beside its name and renamed into place, so a link
// planted in the folder is replaced, never followed. Success prints
// "Extract file success." (no line end); a failure prints one line
// "Extract file %s failed: <reason>.\n" and leaves no file of this run.
bool ExtractFile(const std::string& archive, const std::string& folder);
bool ExtractFile(const std::string& archive, const std::string& folder, const ArchiveLimits& limits);

// Copies a text file without its carriage returns (0x0D). The destination is
// replaced only when the whole copy succeeded. False when a path is empty or
// a file cannot be read or written.
bool ConvertToUnixText(const std::string& source, const std::string& destination);
