/*
 * Builds a BinFile.bin container and unpacks its entries to files. The first Write for a name
 * creates an entry at the end of the file; later ones go on from its position, and WriteSegment
 * lets several entries point at one stored range. WriteIndex then appends the index that makes the
 * file readable as a container, so it comes after the last write. Entries, shared ranges and the
 * open file are state common to all methods, and Reset drops them. Extraction reads through the
 * same entries and puts their positions back afterwards.
 */
#include "imagetools/base/bin_file_writer.h"

#include "imagetools/base/log.h"
#include "imagetools/base/staged_file.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr char kContainerName[] = "BinFile.bin";
// Extraction streams through one buffer whatever the entry size.
constexpr size_t kCopyChunk = 1 << 20;

bool PutU32(FILE* file, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
}

}  // namespace

CBinFileWriter::CBinFileWriter() = default;

CBinFileWriter::~CBinFileWriter() = default;

bool CBinFileWriter::Open(const char* mode, const std::string& folder)
{
    // An empty folder keeps the path of an earlier call, which is how the other methods reopen the
    // same container.
    if (!folder.empty())
        m_path = folder + "/" + kContainerName;
    return binfile::Reopen(m_file, m_path, mode);
}

void CBinFileWriter::Close()
{
    m_file.reset();
}

bool CBinFileWriter::EnsureOpen()
{
    // The mode rb+ keeps the bytes already written and fails if the file does not exist, so the
    // container has to be created through Open first.
    return m_file || Open("rb+");
}

bool CBinFileWriter::UpdateFileSize()
{
    // Leaves the file position at the end. WriteIndex counts on that; Write seeks to its own place
    // afterwards.
    if (!m_file || fseeko(m_file.get(), 0, SEEK_END) != 0)
        return false;
    const off_t size = ftello(m_file.get());
    if (size < 0)
        return false;
    m_fileSize = static_cast<uint64_t>(size);
    return true;
}

CBinFileWriter::Entry* CBinFileWriter::CreateEntry(const std::string& name)
{
    // Every reader keeps names in 1024-byte buffers as zero-terminated text.
    if (name.empty() || name.size() >= binfile::kMaxNameLength || name.find('\0') != std::string::npos) {
        PrintErrorLog("Error: %s cannot name a BinFile.bin entry (empty, too long or not text)\n", name.c_str());
        return nullptr;
    }
    if (!UpdateFileSize())
        return nullptr;
    if (m_fileSize > binfile::kMaxOffset) {
        PrintErrorLog("Error: BinFile.bin is larger than 4 GiB, cannot add %s\n", name.c_str());
        return nullptr;
    }
    const auto start = static_cast<uint32_t>(m_fileSize);
    // From here on the previous entry may rewrite its bytes but no longer grow. If A holds 0 to
    // 100 and B starts at 100, A's limit becomes 100 and CheckRoom refuses an append to A. Before
    // the first entry m_lastCreated is empty and matches nothing, as empty names are refused
    // above.
    if (auto last = m_entries.find(m_lastCreated); last != m_entries.end())
        last->second.limit = start;
    m_lastCreated = name;
    Entry& entry = m_entries[name];
    entry.start = start;
    entry.end = start;
    entry.position = start;
    entry.segments = {start, 0, 0, 0, 0, 0};
    return &entry;
}

bool CBinFileWriter::CheckRoom(const std::string& name, const Entry& entry, uint64_t endOffset) const
{
    if (endOffset > binfile::kMaxOffset) {
        PrintErrorLog("Error: BinFile.bin entry %s would pass 4 GiB\n", name.c_str());
        return false;
    }
    // Ends are exclusive, so a write that stops exactly at the limit is allowed.
    if (endOffset > entry.limit) {
        PrintErrorLog("Error: BinFile.bin entry %s would overwrite the entry after it\n", name.c_str());
        return false;
    }
    return true;
}

bool CBinFileWriter::Write(const void* data, size_t itemSize, size_t itemCount, const std::string& name)
{
    size_t size = 0;
    if (__builtin_mul_overflow(itemSize, itemCount, &size)) {
        PrintErrorLog("Error: BinFile.bin entry %s would pass 4 GiB\n", name.c_str());
        return false;
    }
    if (!EnsureOpen())
        return false;
    auto it = m_entries.find(name);
    Entry* entry = it != m_entries.end() ? &it->second : CreateEntry(name);
    if (!entry)
        return false;
    const uint64_t endOffset = uint64_t(entry->position) + size;
    if (!CheckRoom(name, *entry, endOffset))
        return false;

    FILE* file = m_file.get();
    bool written = true;
    // A write of no bytes still registers the entry: the lines below set its last bound to its
    // start, which makes its size 0.
    if (size > 0)
        written = fseeko(file, static_cast<off_t>(entry->position), SEEK_SET) == 0 &&
                  std::fwrite(data, 1, size, file) == size;
    // Position and bounds advance even when the write failed; the return value is what tells the
    // caller.
    entry->position = static_cast<uint32_t>(endOffset);
    entry->atStart = entry->position == entry->start;
    // Taking the larger value keeps the length when earlier bytes are rewritten. For an entry from
    // 100 to 200, a seek to its start and a 10-byte write leave the position at 110 and the end at
    // 200.
    entry->segments[5] = std::max(entry->segments[5], entry->position);
    entry->end = std::max(entry->end, entry->position);
    // A full disk often shows only when the buffer reaches the file.
    written = std::fflush(file) == 0 && written;
    // The size is measured first, so that it is refreshed after a failed write too.
    return UpdateFileSize() && written;
}

bool CBinFileWriter::CanShareRange(uint32_t slot, const std::string& key, uint64_t size) const
{
    const auto found = m_slots.find(slot);
    // The size is compared only here. WriteSegment goes by the key alone, so ask this before
    // sharing a range.
    return found == m_slots.end() || (found->second.key == key && found->second.end - found->second.start == size);
}

bool CBinFileWriter::WriteSegment(const void* data, size_t itemSize, size_t itemCount, const std::string& name,
                                  uint32_t slot, const std::string& key)
{
    // The entry must already exist through Write, even if that wrote no bytes.
    auto it = m_entries.find(name);
    if (it == m_entries.end())
        return false;
    Entry& entry = it->second;

    auto found = m_slots.find(slot);
    if (found != m_slots.end() && found->second.key != key) {
        PrintErrorLog("Error: shared range %u of BinFile.bin holds other data than %s needs\n", slot, name.c_str());
        return false;
    }
    // The first entry to use a slot becomes its owner. What it has written so far becomes segment
    // 0, and the shared range starts at its current position.
    if (found == m_slots.end()) {
        SharedRange range;
        range.owner = name;
        range.key = key;
        range.start = entry.position;
        found = m_slots.emplace(slot, range).first;
        entry.segments[0] = entry.start;
        entry.segments[1] = entry.position;
        entry.segments[2] = entry.position;
    }
    SharedRange& range = found->second;

    // The owner stores the bytes, and each further call extends the range. With a 100-byte head at
    // offset 0 and 50 shared bytes, its bounds become (0, 100, 100, 150, 150, 150); a later
    // 20-byte Write moves the last one to 170.
    if (range.owner == name) {
        const bool written = Write(data, itemSize, itemCount, name);
        range.end = entry.position;
        entry.segments[3] = entry.position;
        entry.segments[4] = entry.position;
        return written;
    }
    // A borrower writes nothing and only points at the owner's range. Starting at 170 with a
    // 30-byte head, it gets (170, 200, 100, 150, 200, 200), and its next Write continues at 200 as
    // segment 2.
    entry.segments[2] = range.start;
    entry.segments[3] = range.end;
    // Only the first call sets the split point, so shared data handed over in several calls does
    // not move it.
    if (entry.segments[1] == 0) {
        entry.segments[1] = entry.position;
        entry.segments[4] = entry.position;
    }
    return true;
}

int CBinFileWriter::Seek(const std::string& name, long offset, int origin)
{
    auto it = m_entries.find(name);
    if (it == m_entries.end())
        return -1;
    Entry& entry = it->second;
    const uint32_t base = origin == SEEK_END ? entry.end : entry.start;
    // Below its start lie the bytes of the entries before it: a write there
    // would overwrite them.
    uint32_t target = 0;
    // The target is worked out once before anything changes, because SeekEntry would store a
    // position below the entry's start.
    if (!binfile::SeekTarget(origin, base, entry.position, offset, target) || target < entry.start) {
        PrintErrorLog("Error: seek before the start of BinFile.bin entry %s refused\n", name.c_str());
        return -1;
    }
    const int result = binfile::SeekEntry(m_file.get(), origin, base, offset, entry.position);
    entry.atStart = entry.position == entry.start;
    return result;
}

uint32_t CBinFileWriter::Read(void* buffer, size_t itemSize, size_t itemCount, const std::string& name)
{
    auto it = m_entries.find(name);
    if (it == m_entries.end() || !m_file)
        return 0;
    Entry& entry = it->second;
    // The start offset can mean two places. With bounds (170, 170, 100, 150, 170, 190), 170 is
    // both the start and the first byte of segment 2. The atStart flag tells them apart: a read
    // from the start begins at 100, where without the flag it would skip the shared range.
    const uint32_t from = entry.atStart ? binfile::ReadStart(entry.segments) : entry.position;
    uint32_t position = from;
    const uint32_t got = binfile::ReadEntry(m_file.get(), entry.segments, position, buffer, itemSize, itemCount);
    // A read that took nothing leaves the start where writes go on.
    if (position != from) {
        entry.position = position;
        entry.atStart = false;
    }
    return got;
}

uint32_t CBinFileWriter::GetEntrySize(const std::string& name) const
{
    auto it = m_entries.find(name);
    return it == m_entries.end() ? 0 : binfile::EntrySize(it->second.segments);
}

bool CBinFileWriter::Exists(const std::string& name) const
{
    return m_entries.count(name) != 0;
}

bool CBinFileWriter::FillEntry(const std::string& name, uint32_t byteCount)
{
    auto it = m_entries.find(name);
    if (it == m_entries.end() || !EnsureOpen())
        return false;
    // Fills from the entry's start and leaves its position, bounds and the stored file size alone.
    // CreateEntry and WriteIndex measure the file again, so what they add lands behind the filled
    // bytes.
    const Entry& entry = it->second;
    if (!CheckRoom(name, entry, uint64_t(entry.start) + byteCount))
        return false;
    FILE* file = m_file.get();
    if (fseeko(file, static_cast<off_t>(entry.start), SEEK_SET) != 0)
        return false;
    uint8_t block[1024];
    std::memset(block, 0xFF, sizeof block);
    for (uint32_t left = byteCount; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, sizeof block);
        if (std::fwrite(block, 1, n, file) != n)
            return false;
        left -= n;
    }
    return std::fflush(file) == 0;
}

void CBinFileWriter::RewindAll()
{
    for (auto& [name, entry] : m_entries) {
        entry.position = entry.segments[0];
        entry.atStart = true;
    }
}

bool CBinFileWriter::IsExtractablePath(const std::string& name) const
{
    namespace fs = std::filesystem;
    if (m_path.empty() || name.empty() || name.front() != '/')
        return false;
    const fs::path target(name);
    // No "..", ".", doubled or trailing separators: the name says plainly
    // where the file goes.
    if (target.lexically_normal().string() != name || !target.has_filename())
        return false;
    std::error_code ec;
    const fs::path container = fs::absolute(m_path, ec).lexically_normal();
    // Extracting onto the container would replace the file being read.
    if (ec || target == container)
        return false;
    // The work folder is the parent of the container's folder: for /work/temp/BinFile.bin it is
    // /work, so /work/out.img is accepted and /etc/out.img is not.
    const fs::path workFolder = container.parent_path().parent_path();
    const fs::path relative = target.lexically_relative(workFolder);
    if (relative.empty() || *relative.begin() == ".." || relative == ".")
        return false;
    // A folder on the way may be a link out of the work folder: the real
    // folder the file lands in must lie inside the real work folder.
    const fs::path realWork = fs::canonical(workFolder, ec);
    if (ec)
        return false;
    // The target's folder must already exist, because canonical fails on a missing path.
    const fs::path realParent = fs::canonical(target.parent_path(), ec);
    if (ec)
        return false;
    // A file directly in the work folder gives "." here and passes.
    const fs::path inside = realParent.lexically_relative(realWork);
    return !inside.empty() && *inside.begin() != "..";
}

bool CBinFileWriter::ExtractTo(const std::string& name, Entry& entry)
{
    if (!IsExtractablePath(name)) {
        PrintErrorLog("Error: BinFile.bin entry %s is not a path in the work folder, not extracted\n", name.c_str());
        return false;
    }
    // Made beside its target and renamed into place once complete, so a
    // damaged container never leaves a cut file under the entry's name.
    CStagedFile output;
    if (!output.Open(name))
        return false;

    const uint32_t size = binfile::EntrySize(entry.segments);
    // Extraction borrows the entry's own position, since Read looks the entry up by name. The
    // entry passed in must therefore be the one in the map, not a copy. Position and flag are
    // restored below on success and failure alike.
    const uint32_t saved = entry.position;
    const bool savedAtStart = entry.atStart;
    entry.position = entry.segments[0];
    entry.atStart = true;
    // An entry of size 0 gets an empty buffer, skips the loop and is committed as an empty file.
    std::vector<uint8_t> buffer(std::min<size_t>(size, kCopyChunk));
    bool ok = true;
    for (uint32_t left = size; left > 0 && ok;) {
        const uint32_t chunk = std::min<uint32_t>(left, static_cast<uint32_t>(buffer.size()));
        // Items of one byte make the result a byte count for both kinds of entry; with larger
        // items an entry in one piece would return items and the comparison with chunk would fail.
        const uint32_t got = Read(buffer.data(), 1, chunk, name);
        // Only bytes that came from the container go out; a short read means
        // the container is damaged and the file is not made.
        ok = got == chunk && output.Write(buffer.data(), got);
        left -= chunk;
    }
    entry.position = saved;
    entry.atStart = savedAtStart;
    return ok && output.Commit();
}

bool CBinFileWriter::ExtractEntry(const std::string& name)
{
    auto it = m_entries.find(name);
    if (it == m_entries.end())
        return false;
    // Does not open the container. With the file closed, Read returns 0 and an entry that holds
    // bytes is not made.
    return ExtractTo(name, it->second);
}

bool CBinFileWriter::ExtractAll()
{
    RewindAll();
    if (!Open("rb"))
        return false;
    bool ok = true;
    // ExtractTo stands before ok, so one failed entry does not keep the rest from being extracted.
    for (auto& [name, entry] : m_entries)
        ok = ExtractTo(name, entry) && ok;
    return ok;
}

bool CBinFileWriter::WriteIndex()
{
    if (!Open("rb+") || !UpdateFileSize())
        return false;
    // The index starts at the real end of the file, which also covers a fill
    // that no later write measured.
    if (m_fileSize > binfile::kMaxOffset) {
        PrintErrorLog("Error: BinFile.bin is larger than 4 GiB, cannot write its index\n");
        m_file.reset();
        return false;
    }
    // The stream already stands at this offset, so the index is written without another seek.
    // Readers take the last four bytes of the file as the index offset, so nothing may be written
    // after it.
    const auto indexOffset = static_cast<uint32_t>(m_fileSize);
    FILE* file = m_file.get();
    bool ok = PutU32(file, static_cast<uint32_t>(m_entries.size()));
    for (const auto& [name, entry] : m_entries) {
        // The length counts the terminating zero, which c_str supplies for the write.
        const auto length = static_cast<uint32_t>(name.size() + 1);
        ok = ok && PutU32(file, length) && std::fwrite(name.c_str(), 1, length, file) == length;
        for (uint32_t bound : entry.segments)
            ok = ok && PutU32(file, bound);
    }
    ok = ok && PutU32(file, indexOffset) && std::fflush(file) == 0;
    // Closed by hand, because the last buffered bytes can fail at this point and a plain reset
    // would hide that. The close comes first in the expression, so it also happens after an
    // earlier failure.
    ok = std::fclose(m_file.release()) == 0 && ok;
    return ok;
}

void CBinFileWriter::Reset()
{
    // The container's path is kept, so a later Open without a folder goes to the same file.
    m_fileSize = 0;
    m_file.reset();
    m_slots.clear();
    m_entries.clear();
    m_lastCreated.clear();
}

bool CBinFileWriter::CloseAndClean()
{
    // Writes no index: entries not yet covered by WriteIndex are forgotten here, though their
    // bytes stay in the file.
    Close();
    Reset();
    return true;
}

CBinFileWriter& GetBinFileWriter()
{
    // One writer, created at the first call, is shared by all callers. Its methods take no lock.
    static CBinFileWriter writer;
    return writer;
}
