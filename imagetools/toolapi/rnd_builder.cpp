/*
 * Packs files and folders into one RD file: a header, entries with padded data, an end word, a
 * checksum put in afterwards and, in most cases, 0xFF up to the size limit. RNDBuilder checks the
 * request and then calls CreateRnd, the add methods and FinishRnd, in that order. Output goes to a
 * staged file that FinishRnd commits as its last step, so a build that fails earlier does not
 * replace an existing RD file. The staging buffer is reused for copying and for the checksum, and
 * the set of names covers the whole RD file.
 */
#include "imagetools/toolapi/rnd_builder.h"

#include "imagetools/base/entry_guard.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/unique_file.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/tim/tim_format.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

uint32_t PadTo4(uint64_t length)
{
    // The outer remainder turns 4 into 0 for an aligned length: 8 needs 0 bytes and 5 needs 3.
    return static_cast<uint32_t>((4 - length % 4) % 4);
}

uint32_t LengthWord(uint32_t paddedLength, uint32_t padding)
{
    // The length includes the padding, and the top byte says how much of it to take off again: a
    // 5-byte file gives 0x03000008. The padded length must stay below 1 << 24, or it would run
    // into that count.
    return paddedLength | (padding << 24);
}

bool ReadExactly(std::FILE* file, uint8_t* data, size_t size)
{
    // An early end of file and a read error both give false; callers report either as a short
    // read.
    return std::fread(data, 1, size, file) == size;
}

// A folder path without trailing "/" (the root stays "/").
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

// The buffer has the largest size the limit may take, because Reset and the copy loops use its
// first GetRndSizeLimit() bytes without a check of their own.
CRndBuilder::CRndBuilder() : m_staging(rnd::kMaxSizeLimit)
{
    Reset();
}

void CRndBuilder::Reset()
{
    // The fill comes first and the header is copied over it last. Header bytes other than the two
    // words set here start as 0.
    std::fill(m_staging.begin(), m_staging.begin() + GetRndSizeLimit(), 0xFF);
    m_header.fill(0);
    TimFormat::PutLe32(&m_header[0], rnd::kMagic);
    TimFormat::PutLe32(&m_header[8], rnd::kFormatWord);
    std::copy(m_header.begin(), m_header.end(), m_staging.begin());
}

bool CRndBuilder::CreateRnd(const std::string& fileName)
{
    PrintLog("CreateRnd for file %s\n", fileName.c_str());
    if (fileName.empty())
        return false;
    // Drops a staged file left by an earlier call, so one builder can be started again; the names
    // are cleared with it, since duplicates count per RD file.
    m_out.Discard();
    m_fileName = fileName;
    m_written = 0;
    m_names.clear();
    if (!m_out.Open(fileName) || !m_out.Write(m_header.data(), m_header.size()))
        return false;
    m_written = m_header.size();
    return true;
}

bool CRndBuilder::WriteEntryHeader(uint32_t entryId, uint32_t lengthWord, const std::string& name)
{
    // Starts zeroed, so the bytes after the name are its terminating NUL. The copy below has no
    // bound of its own and relies on AddEntry having refused names of kNameSize or more.
    std::array<uint8_t, rnd::kEntryHeaderSize> header{};
    TimFormat::PutLe32(&header[0], entryId);
    TimFormat::PutLe32(&header[4], lengthWord);
    std::copy(name.begin(), name.end(), header.begin() + rnd::kNameOffset);
    return m_out.Write(header.data(), header.size());
}

bool CRndBuilder::CopyPlainData(std::FILE* source, uint32_t length, std::string& reason)
{
    // Copies in pieces, so a large file needs no buffer of its own size. The entry header is
    // already written with this length: a file that has shrunk since gives "short read", and one
    // that has grown is cut at the length.
    const size_t piece = GetRndSizeLimit();
    for (uint32_t left = length; left > 0;) {
        const size_t n = std::min<size_t>(left, piece);
        if (!ReadExactly(source, m_staging.data(), n)) {
            reason = "short read";
            return false;
        }
        if (!m_out.Write(m_staging.data(), n)) {
            reason = "cannot write " + m_fileName;
            return false;
        }
        left -= static_cast<uint32_t>(n);
    }
    return true;
}

// The name and size checks come before the first write, so an entry refused by them adds nothing
// to the output. Most refusals return false with a reason, but a source that cannot be opened and
// an MEP file of the wrong size throw.
bool CRndBuilder::AddEntry(uint32_t entryId, const std::string& source, std::string& reason, std::string nameInRd)
{
    // Done before the length and duplicate checks, so that both see the name as it will be stored.
    std::replace(nameInRd.begin(), nameInRd.end(), '/', '\\');
    PrintLog("AddEntry:sFileNametoRD is %s\n", nameInRd.c_str());

    // Only a regular file is read: a FIFO under the name would hold the
    // builder for ever.
    UniqueFile in(OpenRegularFile(source, "rb"));
    // The type and size are asked of the open file and not of its path, so they belong to the data
    // that is read even if the name is replaced meanwhile.
    struct stat st {};
    if (!in || ::fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode))
        ThrowZmrbhd("open file %s is not exist\n", source.c_str());
    // A reader takes the name from the first 116 bytes and needs its NUL.
    if (nameInRd.size() >= rnd::kNameSize) {
        reason = "name " + nameInRd + " is longer than 115 bytes";
        return false;
    }
    // The entries of one RD file are files of one folder when it is taken
    // apart: a second entry of one name would replace the first.
    if (!m_names.insert(nameInRd).second) {
        reason = "a second entry would be named " + nameInRd;
        return false;
    }
    // The 3 bytes held back are the most that padding can add. The test is made on 64 bits and has
    // to stay ahead of the cast that narrows the size.
    if (static_cast<uint64_t>(st.st_size) > rnd::kMaxDataLength - 3) {
        reason = "file is larger than an entry can hold";
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(st.st_size);

    if (entryId == rnd::kIdMep) {
        if (!rnd::IsAllowedMepSize(length))
            ThrowZmrbhd("%s", "Invalid input MEP file size for RD bin,please check if your MEP bin file is right !");
        PrintLog("AddEntry for MEP TYPE %s\n", source.c_str());
        // The record's last 21 bytes go to the next multiple of 16 of the
        // entry data; the gap before them is 0xFF.
        const uint32_t head = length - rnd::kMepTailSize;
        const uint32_t gap = rnd::MepDataLength(length) - length;
        const uint32_t padding = PadTo4(uint64_t(length) + gap);
        std::vector<uint8_t> record(length);
        if (!ReadExactly(in.get(), record.data(), length)) {
            reason = "short read";
            return false;
        }
        // Prefilled with 0xFF, so the gap and the padding are right once both parts are copied in.
        // The length word counts only the padding at the end; the gap belongs to the data.
        std::vector<uint8_t> data(length + gap + padding, 0xFF);
        std::copy(record.begin(), record.begin() + head, data.begin());
        std::copy(record.begin() + head, record.end(), data.begin() + head + gap);
        return WriteEntryHeader(entryId, LengthWord(static_cast<uint32_t>(data.size()), padding), nameInRd) &&
               m_out.Write(data.data(), data.size());
    }

    if (entryId == rnd::kIdImei && length == rnd::kImeiTerminatedSize) {
        // The device reads a 256-byte IMEI as a NUL-terminated text.
        std::vector<uint8_t> data(length + 4, 0xFF);
        if (!ReadExactly(in.get(), data.data(), length)) {
            reason = "short read";
            return false;
        }
        // Byte 256 is the NUL and bytes 257 to 259 stay 0xFF, which is why 3 is given as padding:
        // 260 bytes stored, 257 of them data.
        data[length] = 0;
        return WriteEntryHeader(entryId, LengthWord(static_cast<uint32_t>(data.size()), 3), nameInRd) &&
               m_out.Write(data.data(), data.size());
    }

    const uint32_t padding = PadTo4(length);
    if (!WriteEntryHeader(entryId, LengthWord(length + padding, padding), nameInRd) ||
        !CopyPlainData(in.get(), length, reason))
        return false;
    const uint8_t fill[3] = {0xFF, 0xFF, 0xFF};
    // The padding is 0 to 3 bytes, so the array is long enough, and for an aligned length nothing
    // is added.
    return m_out.Write(fill, padding);
}

bool CRndBuilder::AddFolderEntries(const std::string& folder, uint32_t entryId, const std::string& base)
{
    // Calls itself for subfolders and passes base on unchanged, so names at every depth are
    // relative to the same folder. The first entry that fails ends the whole walk.
    DirPtr dir(::opendir(folder.c_str()));
    if (!dir) {
        PrintErrorLog("Cannot open directory:%s\n", folder.c_str());
        return false;
    }
    // By name, in byte order: one folder always gives one RD file, whatever
    // order the file system lists it in.
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    // Closed before the loop below goes into subfolders, so a deep tree does not hold one open
    // directory per level.
    dir.reset();
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            PrintErrorLog("File %s failed for:%s\n", path.c_str(), "it cannot be read");
            return false;
        }
        // A link is never followed: into a folder it could loop, and to a
        // file it would pack what lies outside the folder.
        if (S_ISLNK(st.st_mode)) {
            PrintErrorLog("File %s failed for:%s\n", path.c_str(), "it is a link");
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            PrintLog("file is a folder  it is: %s\n", path.c_str());
            if (!AddFolderEntries(path, entryId, base))
                return false;
            continue;
        }
        PrintLog("it is a file,name is:%s\n", path.c_str());
        std::string reason;
        // The + 1 skips the slash after base, so base must be a leading part of the path without a
        // trailing slash. With base /a, the file /a/web/x.htm is named web/x.htm, which AddEntry
        // stores as web\x.htm.
        if (!AddEntry(entryId, path, reason, path.substr(base.size() + 1))) {
            PrintErrorLog("File %s failed for:%s\n", path.c_str(), reason.c_str());
            return false;
        }
    }
    return true;
}

bool CRndBuilder::WriteChecksum(uint64_t endOfEntries)
{
    std::FILE* file = m_out.Stream();
    // The staged file is now read back on the stream that wrote it. The flush and the seek are
    // what allow a stream to change from writing to reading.
    if (std::fflush(file) != 0 || ::fseeko(file, rnd::kChecksumStart, SEEK_SET) != 0)
        return false;
    // Adler-32 starts at 1, and the running value goes into each next piece, so the size of the
    // pieces does not change the result.
    uint32_t adler = 1;
    // The end word is already in the file but lies beyond endOfEntries, so it is not summed. The
    // subtraction needs endOfEntries to be no less than kChecksumStart.
    for (uint64_t left = endOfEntries - rnd::kChecksumStart; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, GetRndSizeLimit()));
        if (!ReadExactly(file, m_staging.data(), n))
            return false;
        adler = rnd::Adler32(adler, m_staging.data(), n);
        left -= n;
    }
    uint8_t word[4];
    TimFormat::PutLe32(word, adler);
    // The first seek allows writing again after the reads, and the last one returns to the end,
    // where FinishRnd appends the fill.
    return ::fseeko(file, rnd::kChecksumOffset, SEEK_SET) == 0 && m_out.Write(word, sizeof word) &&
           ::fseeko(file, 0, SEEK_END) == 0;
}

bool CRndBuilder::FinishRnd(bool noFill)
{
    std::FILE* file = m_out.Stream();
    if (!file)
        return false;
    if (::fseeko(file, 0, SEEK_END) != 0)
        return false;
    const off_t end = ::ftello(file);
    if (end < 0)
        return false;
    // Every entry keeps the file 4-aligned; pad anyway before the end word.
    const uint8_t fill[3] = {0xFF, 0xFF, 0xFF};
    const uint32_t padding = PadTo4(static_cast<uint64_t>(end));
    uint8_t endWord[4];
    TimFormat::PutLe32(endWord, rnd::kEndWord);
    // The end word has to be written before the checksum step, which moves about in the file and
    // leaves the position at the end.
    if (!m_out.Write(fill, padding) || !m_out.Write(endWord, sizeof endWord))
        return false;
    const uint64_t endOfEntries = static_cast<uint64_t>(end) + padding;
    if (!WriteChecksum(endOfEntries))
        return false;

    if (!noFill) {
        // The limit counts only for a file that is to be filled. With noFill the file is committed
        // at its own length, even above the limit; a file of exactly the limit gets an empty fill.
        const uint64_t size = endOfEntries + sizeof endWord;
        const uint32_t limit = GetRndSizeLimit();
        if (size > limit) {
            PrintErrorLog("RND file length is larger than 128k.\n");
            m_out.Discard();
            return false;
        }
        std::vector<uint8_t> rest(limit - size, 0xFF);
        if (!m_out.Write(rest.data(), rest.size()))
            return false;
    }
    return m_out.Commit();
}

bool RNDBuilder(RndBuildRequest& request, const std::string& rdFileName)
{
    return RunEntryGuarded(EntryGuardForm::LibraryExceptionOnly, nullptr, [&]() -> bool {
        PrintLog("RNDBuilder for %s\n", rdFileName.c_str());
        if (rdFileName.empty())
            ThrowZmrbhd("%s", "Input RNDFilename is empty");
        // Both loops below index request.Entries with this count, so it is checked before either
        // of them runs.
        if (request.EntryCount < 0 || request.EntryCount > RndBuildRequest::kMaxEntries)
            ThrowZmrbhd("Input RND entry count %d is out of range", request.EntryCount);
        std::string fileName = rdFileName;
        SetAbsolutePath(fileName, false);
        CRndBuilder builder;

        bool hasImei = false;
        bool hasWebData = false;
        uint64_t total = 0;
        std::vector<std::string> sources;
        for (int32_t slot = 0; slot < request.EntryCount; ++slot) {
            RndRequestEntry& entry = request.Entries[slot];
            hasImei |= entry.EntryId == rnd::kIdImei;
            hasWebData |= entry.EntryId == rnd::kIdWebData;
            for (std::string& path : entry.Files) {
                PrintLog("file is %s\n", path.c_str());
                // Changes the request itself, so the second loop and the caller both see absolute
                // paths afterwards.
                SetAbsolutePath(path, false);
                PrintLog("file is %s  after SetAbsolutePath\n", path.c_str());
                sources.push_back(path);
                // Folders and missing files add nothing to the total; the second loop reports a
                // missing file.
                if (IsFileExist(path) && !IsDirectory(path))
                    total += GetFileLength(path);
            }
        }
        // The RD file is written over whatever has its name: never over a
        // source of its entries, and only into a folder that exists. A
        // folder of entries is walked, so the RD file, staged beside its
        // name, may not lie in one either.
        if (!CheckOutputPath(fileName, OutputKind::File, sources, sources))
            return false;

        if (!builder.CreateRnd(fileName))
            ThrowZmrbhd("%s", "CreateRnd failed");
        // Applies only when the request has an IMEI entry. It adds up source bytes without headers
        // or padding, so FinishRnd still has to test the real size.
        if (hasImei && total > GetRndSizeLimit())
            ThrowZmrbhd("Images length amount:0x%llx bytes exceeds 0x%x bytes limit!",
                        static_cast<unsigned long long>(total), GetRndSizeLimit());

        int imeiCount = 0;
        for (int32_t slot = 0; slot < request.EntryCount; ++slot) {
            const RndRequestEntry& entry = request.Entries[slot];
            for (const std::string& path : entry.Files) {
                PrintLog("RNDBuilder %s..............\n", path.c_str());
                PrintLog("AddEntry for file %s\n", path.c_str());
                std::string reason;
                if (IsDirectory(path)) {
                    // AddFolderEntries cuts one separator after base, so a slash left at the end
                    // would cost each name its first character.
                    const std::string folder = WithoutTrailingSlash(path);
                    // Web pages keep their folder's own name in front.
                    const std::string base = entry.EntryId == rnd::kIdWebData ? GetParentPath(folder) : folder;
                    if (!builder.AddFolderEntries(folder, entry.EntryId, base))
                        ThrowZmrbhd("File %s failed for:%s", path.c_str(), "an entry of the folder");
                    continue;
                }
                if (!IsFileExist(path)) {
                    PrintErrorLog("File %s don't exist.\n", path.c_str());
                    return false;
                }
                std::string name = path;
                StripFolder(name);
                // The count runs across all slots: the first IMEI file becomes IMEI.bin and each
                // later one IMEI2.bin. A third would repeat that name and be refused by AddEntry.
                if (entry.EntryId == rnd::kIdImei)
                    name = imeiCount++ == 0 ? "IMEI.bin" : "IMEI2.bin";
                if (!builder.AddEntry(entry.EntryId, path, reason, name))
                    ThrowZmrbhd("File %s failed for:%s", path.c_str(), reason.c_str());
            }
        }
        // Web data anywhere in the request turns off both the fill and the size limit for the
        // whole file.
        return builder.FinishRnd(hasWebData);
    });
}
