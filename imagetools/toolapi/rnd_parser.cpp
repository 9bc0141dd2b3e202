/*
 * Unpacks an RD file into a folder, one file per entry, and lists what it wrote. ParseRndFile
 * calls InitRndParser first, because that opens the file and stores the size the bounds checks
 * rely on. ExtractEntries then runs WalkEntries and, on failure, undoes its work from the list of
 * paths already put in place. Within the walk an entry is checked, given a path by TargetPath and
 * written through a staged file.
 */
#include "imagetools/toolapi/rnd_parser.h"

#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/tim/tim_format.h"
#include "imagetools/toolapi/rnd_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Splits an entry name at "\" into parts that can only name something
// below the output folder.
bool SplitEntryName(const std::string& name, std::vector<std::string>& parts, std::string& reason)
{
    // An empty part is refused as well, so an empty name and a leading, trailing or doubled
    // separator all fail. The name "a\b" gives the parts a and b.
    size_t start = 0;
    for (;;) {
        const size_t end = name.find('\\', start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) {
            reason = "name \"" + name + "\" leaves the output folder";
            return false;
        }
        parts.push_back(part);
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

}  // namespace

bool CRndParser::InitRndParser(const std::string& rdFileName, const std::string& outputFolder)
{
    if (!IsFileExist(outputFolder))
        CreateFolder(outputFolder);
    m_outputFolder = outputFolder;
    m_rdFileName = rdFileName;

    // Opened without blocking: a FIFO under the name would hold the parser.
    m_file.reset(OpenRegularFile(rdFileName));
    struct stat st {};
    // The type is checked on the open descriptor, so the answer holds for the very file that is
    // read later. Resetting m_file makes a later ExtractEntries return false.
    if (!m_file || ::fstat(fileno(m_file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        m_file.reset();
        PrintLog("Open Reliable Data File Failed!");
        return false;
    }
    m_fileSize = static_cast<uint64_t>(st.st_size);
    if (m_fileSize <= GetRndSizeLimit())
        return true;

    // Only web data may be larger than the limit.
    uint8_t word[4];
    // The first entry's id, right behind the 20-byte header, decides for the whole file; web data
    // further on does not lift the limit.
    if (ReadAt(rnd::kHeaderSize, word, sizeof word) && TimFormat::GetLe32(word) == rnd::kIdWebData) {
        PrintLog("RebiableDada is Webdata.bin file.");
        return true;
    }
    PrintLog("Images length amount:0x%llx bytes exceeds 0x20000 bytes limit!",
             static_cast<unsigned long long>(m_fileSize));
    return false;
}

bool CRndParser::Refuse(uint64_t offset, const std::string& reason) const
{
    PrintErrorLog("Reliable data entry at offset 0x%llx refused: %s\n", static_cast<unsigned long long>(offset),
                  reason.c_str());
    return false;
}

bool CRndParser::ReadAt(uint64_t offset, void* data, size_t size)
{
    // Seeks each time, so no read depends on where the last one ended. A short read is a failure,
    // while a size of 0 succeeds, which lets an entry without data through.
    return ::fseeko(m_file.get(), static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(data, 1, size, m_file.get()) == size;
}

// Creates the entry's folders below the output folder and gives the path of
// its file. A folder part that exists as anything but a real folder (a link
// included) refuses the entry.
bool CRndParser::TargetPath(const std::string& name, std::string& path, std::string& reason) const
{
    std::vector<std::string> parts;
    if (!SplitEntryName(name, parts, reason))
        return false;
    path = m_outputFolder;
    // Stops before the last part, which is the file's own name. lstat reports a link as a link,
    // where stat would report the folder behind it and the check would pass.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        path += "/" + parts[i];
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                reason = path + " is not a folder";
                return false;
            }
        } else if (::mkdir(path.c_str(), 0777) != 0) {
            reason = "cannot create folder " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    path += "/" + parts.back();
    return true;
}

bool CRndParser::ExtractEntries(std::list<RndEntryInfo>& entries)
{
    // All of the file or none of it: a refused entry takes the files and
    // records of the earlier ones with it.
    std::vector<std::string> written;
    // The caller's list may already hold records, so only those added after this count are dropped
    // on failure.
    const size_t before = entries.size();
    // The files were committed with their sync deferred, so the folder is synced once, after the
    // walk. A failure here undoes the extraction too.
    if (WalkEntries(entries, written) && CStagedFile::SyncFolder(m_outputFolder))
        return true;
    for (const std::string& path : written)
        std::remove(path.c_str());
    while (entries.size() > before)
        entries.pop_back();
    return false;
}

bool CRndParser::WalkEntries(std::list<RndEntryInfo>& entries, std::vector<std::string>& written)
{
    if (!m_file)
        return false;
    if (m_fileSize < rnd::kHeaderSize)
        return Refuse(0, "the file is shorter than its header");

    std::vector<uint8_t> data;
    // The loop has no condition of its own: it ends at an end word, an erased length word, too few
    // bytes for another id, or a failure.
    for (uint64_t pos = rnd::kHeaderSize;;) {
        std::array<uint8_t, rnd::kEntryHeaderSize> header{};
        if (pos + 4 > m_fileSize) {
            PrintLog("Reliable data file ends without end word.\n");
            return true;
        }
        // Only the id is read at first, since the end word may be the file's last 4 bytes, with no
        // entry header behind it.
        if (!ReadAt(pos, header.data(), 4))
            return Refuse(pos, "read failed");
        const uint32_t entryId = TimFormat::GetLe32(&header[0]);
        if (entryId == rnd::kEndWord)
            return true;
        if (pos + 8 > m_fileSize || !ReadAt(pos + 4, &header[4], 4))
            return Refuse(pos, "the entry header runs past the end of the file");
        const uint32_t lengthWord = TimFormat::GetLe32(&header[4]);
        if (lengthWord == rnd::kErasedWord)
            return true;

        // A length word of 0x03000010 gives 16 stored bytes, 3 of them padding, so 13 bytes of
        // data.
        const uint32_t stored = lengthWord & rnd::kMaxDataLength;
        const uint32_t padding = lengthWord >> 24;
        // The sum is 64-bit and cannot wrap here. Passing this check also keeps the data buffer no
        // larger than the file.
        if (pos + rnd::kEntryHeaderSize + stored > m_fileSize)
            return Refuse(pos, "the entry runs past the end of the file");
        // Without this check the unsigned subtraction for dataLength would wrap to a huge size.
        if (padding > stored)
            return Refuse(pos, "the padding is longer than the data");
        if (!ReadAt(pos + 8, &header[8], rnd::kEntryHeaderSize - 8))
            return Refuse(pos, "read failed");
        const char* nameBytes = reinterpret_cast<const char*>(&header[rnd::kNameOffset]);
        const size_t nameLength = ::strnlen(nameBytes, rnd::kNameSize);
        if (nameLength == rnd::kNameSize)
            return Refuse(pos, "the name has no end");
        const std::string name(nameBytes, nameLength);

        const uint32_t dataLength = stored - padding;
        data.resize(dataLength);
        if (!ReadAt(pos + rnd::kEntryHeaderSize, data.data(), dataLength))
            return Refuse(pos, "read failed");

        // A MEP record was stored with a gap before its last 21 bytes. The
        // record holds no length of its own: each allowed record size gives
        // its own data length, and any other length is no MEP record.
        std::vector<std::pair<const uint8_t*, size_t>> pieces{{data.data(), dataLength}};
        uint32_t size = dataLength;
        if (entryId == rnd::kIdMep) {
            const uint32_t recordSize = rnd::MepRecordSize(dataLength);
            if (recordSize == 0)
                return Refuse(pos, "the MEP entry's data length " + std::to_string(dataLength) +
                                       " is not that of a MEP record");
            // A 162-byte record is stored as 165: its first 141 bytes, a 3-byte gap, and the
            // 21-byte tail from offset 144. The two pieces leave the gap out.
            pieces = {{data.data(), recordSize - rnd::kMepTailSize},
                      {data.data() + dataLength - rnd::kMepTailSize, rnd::kMepTailSize}};
            size = recordSize;
        }

        std::string path;
        std::string reason;
        if (!TargetPath(name, path, reason))
            return Refuse(pos, reason);
        // Taken apart into its own folder, an entry named like the RD file
        // would replace the file being read.
        if (!InputReplacedBy(path, {m_rdFileName}).empty())
            return Refuse(pos, "\"" + name + "\" would replace the RD file " + m_rdFileName);
        if (std::find(written.begin(), written.end(), path) != written.end())
            return Refuse(pos, "a second entry is named \"" + name + "\"");
        CStagedFile out;
        out.DeferSync();
        bool ok = out.Open(path);
        for (const auto& [bytes, count] : pieces)
            ok = ok && out.Write(bytes, count);
        if (!ok || !out.Commit()) {
            PrintLog("%s", ("Create File: \"" + path + "\"Failed!").c_str());
            return false;
        }
        // Listed only once the commit has succeeded, since ExtractEntries deletes the paths in
        // this list on failure.
        written.push_back(path);

        RndEntryInfo info;
        info.EntryId = entryId;
        info.Name = name;
        info.WordA = TimFormat::GetLe32(&header[rnd::kWordAOffset]);
        info.WordB = TimFormat::GetLe32(&header[rnd::kWordBOffset]);
        info.Size = size;
        entries.push_back(info);
        // Steps over the padding too, hence stored and not dataLength: an entry at 20 with 16
        // stored bytes is followed by the next at 172.
        pos += rnd::kEntryHeaderSize + stored;
    }
}

bool ParseRndFile(const std::string& rdFileName, const std::string& outputFolder, std::list<RndEntryInfo>& entries)
{
    if (rdFileName.empty())
        return false;
    std::string fileName = rdFileName;
    SetAbsolutePath(fileName, true);
    CRndParser parser;
    if (!parser.InitRndParser(fileName, outputFolder)) {
        PrintErrorLog("InitRndParser failed.\n");
        return false;
    }
    return parser.ExtractEntries(entries);
}
