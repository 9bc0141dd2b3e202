#pragma once

#include "imagetools/base/unique_file.h"

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

// One extracted entry, in file order.
struct RndEntryInfo {
    unsigned long EntryId = 0;
    std::string Name;  // as stored: "\" separators
    unsigned long WordA = 0;
    unsigned long WordB = 0;
    unsigned long Size = 0;  // bytes written to the entry's file
};

// Extracts an RD file into the output folder (created when missing) and
// lists its entries. True when every entry was written.
bool ParseRndFile(const std::string& rdFileName, const std::string& outputFolder, std::list<RndEntryInfo>& entries);

// Reads one RD file. Everything read from the file is checked before it is
// used: an entry whose header or data runs past the end of the file, whose
// name has no NUL in its 116 bytes or would leave the output folder, or a
// MEP entry whose data length is that of no MEP record, stops the walk with
// one message line and false, and takes the files of the earlier entries
// with it (as does a second entry of one name, and an entry that would
// replace the RD file itself). Files are written beside
// their names and renamed into place; no link in the output folder is ever
// followed. The files reach the disk together, once the walk is done.
class CRndParser {
public:
    CRndParser() = default;
    virtual ~CRndParser() = default;
    CRndParser(const CRndParser&) = delete;
    CRndParser& operator=(const CRndParser&) = delete;

    bool InitRndParser(const std::string& rdFileName, const std::string& outputFolder);
    bool ExtractEntries(std::list<RndEntryInfo>& entries);

private:
    bool WalkEntries(std::list<RndEntryInfo>& entries, std::vector<std::string>& written);
    bool Refuse(uint64_t offset, const std::string& reason) const;
    bool ReadAt(uint64_t offset, void* data, size_t size);
    bool TargetPath(const std::string& name, std::string& path, std::string& reason) const;

    UniqueFile m_file;
    uint64_t m_fileSize = 0;
    std::string m_outputFolder;
    std::string m_rdFileName;
};
