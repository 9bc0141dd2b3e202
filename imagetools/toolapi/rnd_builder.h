#pragma once

#include "imagetools/base/staged_file.h"
#include "imagetools/toolapi/rnd_file.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// One slot of a build request: an entry id and the files or folders that
// make its entries. FileCount is the caller's own; the builder ignores it.
struct RndRequestEntry {
    uint32_t FileCount = 0;
    uint32_t EntryId = 0;
    std::vector<std::string> Files;
};

// What RNDBuilder builds: the first EntryCount slots (at most 100). The
// builder rewrites every path in place to its absolute form.
struct RndBuildRequest {
    static constexpr int32_t kMaxEntries = 100;
    int32_t EntryCount = 0;
    std::array<RndRequestEntry, kMaxEntries> Entries;
};

// Builds an RD file. True when the file was written completely. Library
// failures are printed as "\nZMRBHD exception:\n%s\n\n" and give false. The
// RD file may not replace an entry source nor lie in a folder of entries,
// and its folder must exist (the library's output rule, path_utils.h);
// two entries of one name are refused.
bool RNDBuilder(RndBuildRequest& request, const std::string& rdFileName);

// Writes one RD file: CreateRnd, any number of AddEntry/AddFolderEntries,
// FinishRnd. The file is written under a temporary name beside its place and
// appears only when FinishRnd succeeds, so a stopped build leaves no
// half-written RD file and an older one stays as it was.
class CRndBuilder {
public:
    CRndBuilder();
    virtual ~CRndBuilder() = default;
    CRndBuilder(const CRndBuilder&) = delete;
    CRndBuilder& operator=(const CRndBuilder&) = delete;

    // Clears the staging buffer and sets the header values.
    void Reset();
    bool CreateRnd(const std::string& fileName);
    // Appends one entry made from the source file. Throws CZMRBHDexception
    // when the source is not a regular file that opens or a MEP record has a
    // size that is not allowed; false, with the reason, for a short read, a
    // name of 116 bytes or more, a name an earlier entry of the file has, or
    // data beyond the 24-bit length.
    bool AddEntry(uint32_t entryId, const std::string& source, std::string& reason, std::string nameInRd);
    // Adds every file below the folder (names in byte order, a sub-folder
    // where its name falls) under its path relative to the base folder.
    // False when the folder cannot be read, holds a link, or any entry, also
    // in a sub-folder, fails.
    bool AddFolderEntries(const std::string& folder, uint32_t entryId, const std::string& base);
    // Writes the end word and the checksum and, unless noFill, fills the file
    // with 0xFF up to the size limit (false when it is already longer).
    bool FinishRnd(bool noFill);

private:
    bool WriteEntryHeader(uint32_t entryId, uint32_t lengthWord, const std::string& name);
    bool CopyPlainData(std::FILE* source, uint32_t length, std::string& reason);
    bool WriteChecksum(uint64_t endOfEntries);

    std::vector<uint8_t> m_staging;
    std::array<uint8_t, rnd::kHeaderSize> m_header{};
    CStagedFile m_out;
    std::string m_fileName;
    uint64_t m_written = 0;
    std::set<std::string> m_names;
};
