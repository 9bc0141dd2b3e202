/*
 * Reads the BinFile.bin container: checks its index, then serves each entry's bytes by name.
 * ReadIndex starts from the last four bytes of the file, follows them back to the index and
 * refuses the container at the first length, name or bound that does not fit. LoadIndex turns the
 * result into a map from name to segments and position, and must succeed before Read, Seek or
 * GetEntrySize can find an entry. Read and Seek work on that stored position, which is an absolute
 * file offset. The binfile functions keep no state of their own; callers pass in file, bounds and
 * position.
 */
#include "imagetools/base/bin_file_reader.h"

#include "imagetools/base/log.h"

#include <fmt/format.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace binfile {

namespace {

uint32_t LoadU32(const uint8_t* bytes)
{
    // Built byte by byte, so the value is little-endian whatever the host's byte order.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

bool ReadExact(FILE* file, void* buffer, size_t size)
{
    return std::fread(buffer, 1, size, file) == size;
}

bool ReadU32(FILE* file, uint32_t& value)
{
    uint8_t bytes[4];
    if (!ReadExact(file, bytes, sizeof bytes))
        return false;
    value = LoadU32(bytes);
    return true;
}

// A name from the file as it may be shown on a console: control bytes become '?'.
std::string Printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

bool SeekTo(FILE* file, uint64_t offset)
{
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Reads up to `size` bytes at an absolute offset; the count actually read.
uint32_t ReadAt(FILE* file, uint32_t offset, uint8_t* buffer, uint32_t size)
{
    if (size == 0 || !SeekTo(file, offset))
        return 0;
    return static_cast<uint32_t>(std::fread(buffer, 1, size, file));
}

}  // namespace

bool Reopen(UniqueFile& file, const std::string& path, const char* mode)
{
    // The old handle goes first, so that buffered writes reach the file before the same path is
    // opened again.
    file.reset();
    if (path.empty())
        return false;
    file.reset(std::fopen(path.c_str(), mode));
    return file != nullptr;
}

bool IsContiguous(const BinFileSegments& segments)
{
    return segments[1] == 0 && segments[2] == 0 && segments[3] == 0 && segments[4] == 0;
}

uint32_t EntrySize(const BinFileSegments& segments)
{
    // Needs no case for an entry in one piece, because unsigned arithmetic wraps. Bounds (100, 0,
    // 0, 0, 0, 250) give (0 - 100) + 0 + (250 - 0), which is 150 modulo 2^32.
    return (segments[1] - segments[0]) + (segments[3] - segments[2]) + (segments[5] - segments[4]);
}

bool SegmentsAreSound(const BinFileSegments& s, uint32_t dataEnd)
{
    if (IsContiguous(s))
        return s[0] <= s[5] && s[5] <= dataEnd;
    for (int k = 0; k < 6; k += 2)
        if (s[k] > s[k + 1] || s[k + 1] > dataEnd)
            return false;
    // Bounds are half-open, so [100, 150) and [150, 200) touch without sharing a byte and pass.
    // Empty segments hold no byte and are left out of the overlap test.
    const auto empty = [&](int k) { return s[2 * k] == s[2 * k + 1]; };
    const auto inside = [&](uint32_t at, int k) { return s[2 * k] <= at && at < s[2 * k + 1]; };
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            if (!empty(a) && !empty(b) && s[2 * a] < s[2 * b + 1] && s[2 * b] < s[2 * a + 1])
                return false;
    // Empty segments need this second test. With segment 0 at [100, 150) and an empty segment 1 at
    // 120, a read that finished segment 0 would leave the position at 120, and the next read would
    // return bytes 120 to 149 again.
    return !inside(s[2], 0) && !inside(s[4], 0) && !inside(s[4], 1);
}

uint32_t PositionAfterRead(const BinFileSegments& s, uint32_t from, uint64_t bytes)
{
    const uint64_t end = std::min<uint64_t>(uint64_t(from) + bytes, kMaxOffset);
    // With segments [100, 150), [350, 400), [300, 350), a read of 50 bytes from 300 ends at 350,
    // the first byte of segment 1. Left there, the next read would start segment 1 over.
    // kMaxOffset lies in no segment, since ends are exclusive and at most kMaxOffset, so
    // RemainingBytes then gives 0.
    if (!IsContiguous(s))
        for (int k = 0; k < 4; k += 2)
            if (s[k] <= end && end < s[k + 1])
                return static_cast<uint32_t>(kMaxOffset);
    return static_cast<uint32_t>(end);
}

uint32_t ReadStart(const BinFileSegments& segments)
{
    if (!IsContiguous(segments))
        for (int k = 0; k < 6; k += 2)
            if (segments[k] != segments[k + 1])
                return segments[k];
    return segments[0];
}

uint32_t RemainingBytes(const BinFileSegments& segments, uint32_t position)
{
    if (IsContiguous(segments))
        return position >= segments[0] && position < segments[5] ? segments[5] - position : 0;
    const uint32_t p = position;
    uint32_t rest = 0;
    bool inside = false;
    // Counts the rest of the segment that holds the position, then every later segment in full.
    // For [100, 150), [350, 400), [600, 700) and position 120 that is 30 + 50 + 100 = 180.
    for (int s = 0; s < 6; s += 2) {
        if (inside) {
            rest += segments[s + 1] - segments[s];
        } else if (p >= segments[s] && p < segments[s + 1]) {
            rest = segments[s + 1] - p;
            inside = true;
        }
    }
    return rest;
}

uint32_t ReadEntry(FILE* file, const BinFileSegments& segments, uint32_t& position, void* buffer,
                   size_t itemSize, size_t itemCount)
{
    size_t request = 0;
    // The product is checked before use, because a wrapped size would pass as a small request.
    if (!file || __builtin_mul_overflow(itemSize, itemCount, &request) || request > kMaxOffset)
        return 0;
    uint32_t need = static_cast<uint32_t>(request);

    if (IsContiguous(segments)) {
        size_t items = 0;
        if (need != 0 && SeekTo(file, position))
            items = std::fread(buffer, itemSize, itemCount, file);
        // Moves on by the bytes asked for, not by those read, so a short read is visible only in
        // the return value.
        position = PositionAfterRead(segments, position, need);
        return static_cast<uint32_t>(items);
    }

    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t got = 0;
    uint32_t p = position;

    // Segments 0 and 1: read what the request needs, or to the segment's end
    // and go on with the next segment.
    for (int s = 0; s < 4; s += 2) {
        const uint32_t start = segments[s];
        const uint32_t end = segments[s + 1];
        if (p < start || p >= end)
            continue;
        // With segments [100, 150), [350, 400), [600, 700), a 60-byte read at 120 takes the 30
        // bytes left in segment 0, jumps to 350, takes 30 more there and leaves the position at
        // 380.
        const uint32_t room = end - p;
        if (need < room) {
            got += ReadAt(file, p, out, need);
            position = p + need;
            return got;
        }
        // A request that exactly fills the room also comes here, so the position moves to the next
        // segment's start. Left on this segment's end it would lie in no segment, and
        // RemainingBytes would report the entry as finished.
        got += ReadAt(file, p, out, room);
        out += room;
        need -= room;
        p = segments[s + 2];
        position = p;
    }
    // Segment 2 takes the rest of the request, up to its end.
    if (p >= segments[4] && p < segments[5]) {
        got += ReadAt(file, p, out, std::min(need, segments[5] - p));
        position = PositionAfterRead(segments, p, need);
    }
    return got;
}

bool SeekTarget(int origin, uint32_t base, uint32_t current, long offset, uint32_t& target)
{
    int64_t from = 0;
    switch (origin) {
    case SEEK_SET:
    case SEEK_END:
        from = base;
        break;
    case SEEK_CUR:
        from = current;
        break;
    default:
        return false;
    }
    // Worked out in signed 64 bits, so a result below zero or above 4 GiB shows up instead of
    // wrapping into a valid offset: current 10 with offset -20 gives -10 and is refused.
    const int64_t result = from + static_cast<int64_t>(offset);
    if (result < 0 || result > static_cast<int64_t>(kMaxOffset))
        return false;
    target = static_cast<uint32_t>(result);
    return true;
}

int SeekEntry(FILE* file, int origin, uint32_t base, long offset, uint32_t& position)
{
    uint32_t target = 0;
    if (!SeekTarget(origin, base, position, offset, target))
        return -1;
    // The stored position is what counts for later reads, since ReadEntry seeks to it itself. That
    // is why a seek on a closed file can still succeed.
    position = target;
    if (!file)
        return 0;
    return fseeko(file, static_cast<off_t>(target), SEEK_SET);
}

bool ReadIndex(FILE* file, const std::string& path, std::vector<BinFileIndexEntry>& entries)
{
    entries.clear();
    auto fail = [&](const std::string& field) {
        PrintErrorLog("Error: %s is not a valid BinFile container: %s\n", path.c_str(), field.c_str());
        entries.clear();
        return false;
    };

    if (!file || fseeko(file, 0, SEEK_END) != 0)
        return fail("cannot measure the file");
    const off_t measured = ftello(file);
    if (measured < 0)
        return fail("cannot measure the file");
    const uint64_t fileSize = static_cast<uint64_t>(measured);
    // An index without entries still takes 8 bytes: the count and the offset word.
    if (fileSize < 8)
        return fail(fmt::format("{} bytes is too short for an index", fileSize));

    uint32_t indexOffset = 0;
    if (!SeekTo(file, fileSize - 4) || !ReadU32(file, indexOffset))
        return fail("cannot read the index offset");
    // The count and the offset word must both follow the index offset.
    if (uint64_t(indexOffset) + 8 > fileSize)
        return fail(fmt::format("index offset 0x{:08X} lies outside the file", indexOffset));

    uint32_t count = 0;
    if (!SeekTo(file, indexOffset) || !ReadU32(file, count))
        return fail("cannot read the entry count");
    const uint64_t indexEnd = fileSize - 4;
    uint64_t at = uint64_t(indexOffset) + 4;
    // The smallest entry: length, a one-character name with its zero, bounds.
    constexpr uint64_t kSmallestEntry = 4 + 2 + 24;
    // Stops an impossible count before the loop starts. With 60 bytes between the count and the
    // offset word, at most two entries of 30 bytes fit. The subtraction cannot go below zero,
    // because the index offset was checked to leave 8 bytes.
    if (uint64_t(count) * kSmallestEntry > indexEnd - at)
        return fail(fmt::format("entry count {} does not fit in the index", count));

    std::set<std::string> seen;
    std::vector<char> name(kMaxNameLength);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (at + 4 > indexEnd || !ReadU32(file, length))
            return fail(fmt::format("entry {} runs past the end of the index", i));
        // The length includes the terminating zero, so 2 means a one-character name. The upper
        // limit is the size of the name buffer that is filled below.
        if (length < 2 || length > kMaxNameLength)
            return fail(fmt::format("name length {} of entry {} is out of range", length, i));
        if (at + 4 + length + 24 > indexEnd)
            return fail(fmt::format("entry {} runs past the end of the index", i));
        if (!ReadExact(file, name.data(), length))
            return fail(fmt::format("cannot read the name of entry {}", i));
        if (name[length - 1] != '\0' || std::memchr(name.data(), '\0', length - 1) != nullptr)
            return fail(fmt::format("name of entry {} is not one zero-terminated text", i));

        BinFileIndexEntry entry;
        entry.name.assign(name.data(), length - 1);
        for (auto& bound : entry.segments)
            if (!ReadU32(file, bound))
                return fail(fmt::format("cannot read the bounds of entry {}", i));
        // The index offset serves as the data end, so no entry can reach into the index itself.
        if (!SegmentsAreSound(entry.segments, indexOffset))
            return fail(fmt::format("bounds of entry {} ({}) lie outside the data area or overlap", i,
                                    Printable(entry.name)));
        // LoadIndex keys its map by name: a second entry of the same name would replace the first
        // one's bounds while the name was listed twice.
        if (!seen.insert(entry.name).second)
            return fail(fmt::format("entry {} is listed twice", Printable(entry.name)));
        entries.push_back(std::move(entry));
        // Keeps step with the sequential reads above: length word, name, then six bounds of four
        // bytes.
        at += 4 + uint64_t(length) + 24;
    }
    return true;
}

}  // namespace binfile

CBinFileReader::CBinFileReader()
{
    Reset();
}

CBinFileReader::~CBinFileReader() = default;

void CBinFileReader::Reset()
{
    // The stored path stays, so Open can still reopen the container, but no name is found until
    // LoadIndex runs again.
    m_file.reset();
    m_entries.clear();
}

bool CBinFileReader::Open(const char* mode)
{
    return binfile::Reopen(m_file, m_path, mode);
}

void CBinFileReader::Close()
{
    m_file.reset();
}

bool CBinFileReader::LoadIndex(const std::string& path, std::vector<std::string>& names)
{
    Reset();
    m_path = path;
    if (!Open("rb")) {
        PrintErrorLog("Error: cannot open %s\n", path.c_str());
        return false;
    }
    // The index is read into a local list first, so a malformed one leaves the caller's names
    // untouched.
    std::vector<BinFileIndexEntry> index;
    if (!binfile::ReadIndex(m_file.get(), path, index)) {
        Reset();
        return false;
    }
    for (auto& entry : index) {
        names.push_back(entry.name);
        m_entries[entry.name] = Entry{entry.segments, binfile::ReadStart(entry.segments)};
    }
    return true;
}

uint32_t CBinFileReader::Read(void* buffer, size_t itemSize, size_t itemCount, const std::string& name)
{
    auto it = m_entries.find(name);
    if (it == m_entries.end() || !m_file || itemSize == 0)
        return 0;
    const uint32_t rest = binfile::RemainingBytes(it->second.segments, it->second.position);
    // Cuts the request to whole items, because ReadEntry does not check the end of an entry in one
    // piece. With 10 bytes left, five items of 4 bytes become two, and the last 2 bytes stay
    // unread. The zero item size refused above would divide by zero here.
    if (itemCount > rest / itemSize)
        itemCount = rest / itemSize;
    return binfile::ReadEntry(m_file.get(), it->second.segments, it->second.position, buffer, itemSize, itemCount);
}

int CBinFileReader::Seek(const std::string& name, long offset, int origin)
{
    auto it = m_entries.find(name);
    if (it == m_entries.end())
        return -1;
    Entry& entry = it->second;
    // Offsets count file positions, not content bytes. In an entry of [100, 150), [350, 400),
    // [600, 700), a seek to 60 from the start gives 160, which lies in no segment, so the next
    // Read returns 0.
    const uint32_t base = origin == SEEK_END ? entry.segments[5] : binfile::ReadStart(entry.segments);
    return binfile::SeekEntry(m_file.get(), origin, base, offset, entry.position);
}

uint32_t CBinFileReader::GetEntrySize(const std::string& name) const
{
    auto it = m_entries.find(name);
    return it == m_entries.end() ? 0 : binfile::EntrySize(it->second.segments);
}
