#pragma once


// BinFile.bin, the image container of the temp folder: the data area (the
// bytes of every entry, in the order they were written), then the index
// (entry count; for each entry in name order the name length with its
// terminating zero, the name, and six segment bounds), then the 32-bit offset
// of the index. All integers are 32-bit little-endian, so a container
// describes at most 4 GiB.
//
// An entry's content is segment 0, then segment 1, then segment 2, each a
// half-open range [start, end) of file offsets. An entry written in one piece
// has bounds (start, 0, 0, 0, 0, end); a split entry borrows its segment 1
// from a range that another entry wrote (see CBinFileWriter::WriteSegment).

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/unique_file.h"

// The six bounds of an entry in index order.
using BinFileSegments = std::array<uint32_t, 6>;

struct BinFileIndexEntry {
    std::string name;
    BinFileSegments segments{};
};

// Helpers shared by the container's writer and readers.
namespace binfile {

// The highest offset a 32-bit index field can hold.
constexpr uint64_t kMaxOffset = 0xFFFFFFFFu;
// Readers keep names in 1024-byte buffers with their terminator.
constexpr uint32_t kMaxNameLength = 1024;

using UniqueFile = ::UniqueFile;

// Closes `file`, then opens `path` with an fopen mode into it. False for an
// empty path or a failed open; the file is closed then.
bool Reopen(UniqueFile& file, const std::string& path, const char* mode);

// True when segments 0 and 1 are unused (words 1 to 4 are zero).
bool IsContiguous(const BinFileSegments& segments);

// The content length: the three segment lengths added modulo 2^32.
uint32_t EntrySize(const BinFileSegments& segments);

// True when an entry's bounds can be read as the readers follow them: every
// segment lies before `dataEnd` (the index offset) and, for a split entry,
// a reading position names one place of the entry. Its non-empty segments
// share no byte, the place a read goes on at after a segment (the next
// segment's start) lies inside no segment before it. Otherwise a read would
// come back to bytes it already returned.
bool SegmentsAreSound(const BinFileSegments& segments, uint32_t dataEnd);

// Where a read of `bytes` from `from` that reached an entry's last segment
// leaves the entry's position: the whole request on, as the container
// always has, but never round past 4 GiB, nor into one of the entry's first
// two segments (a split entry's segments need not lie in order), whose
// bytes came before.
uint32_t PositionAfterRead(const BinFileSegments& segments, uint32_t from, uint64_t bytes);

// Where a read from an entry's start begins: its first byte, which for an
// entry with no bytes of its own before its shared range is the range's
// start (segment 0's start when the entry holds no byte). Positions are
// file offsets, so the start must be this one place: were it an empty
// segment 0's start, the same offset could also be where a read that ended
// on segment 1's end goes on, and the next read would begin the entry again.
uint32_t ReadStart(const BinFileSegments& segments);

// The bytes of an entry from `position` to its end; 0 when the position
// lies in none of its segments.
uint32_t RemainingBytes(const BinFileSegments& segments, uint32_t position);

// Reads itemSize x itemCount bytes of an entry from its current position
// (an absolute file offset), following the entry from segment to segment,
// and advances the position. An entry in one piece returns the number of
// whole items read; a split entry the number of bytes. A request above
// 4 GiB reads nothing.
uint32_t ReadEntry(FILE* file, const BinFileSegments& segments, uint32_t& position, void* buffer,
                   size_t itemSize, size_t itemCount);

// The new position for a seek from `base` (origin 0 or 2, resolved by the
// caller) or from `current` (origin 1). False when the origin is unknown or
// the result lies outside 0 .. 4 GiB - 1.
bool SeekTarget(int origin, uint32_t base, uint32_t current, long offset, uint32_t& target);

// Moves an entry's `position` as SeekTarget says and the file there when it
// is open. The file seek's result (0 on success), 0 for a closed file, -1
// for a refused target, which leaves the position as it was.
int SeekEntry(FILE* file, int origin, uint32_t base, long offset, uint32_t& position);

// Reads and checks the index of an open container. Every length, count and
// bound is checked against the file before it is used; a bad index prints
// one line naming `path` and the field, and gives false with `entries`
// empty.
bool ReadIndex(FILE* file, const std::string& path, std::vector<BinFileIndexEntry>& entries);

}  // namespace binfile

// Reads a BinFile.bin that came from elsewhere (a download package): the
// index is checked before any of it is trusted, and entry names are only
// keys, never paths to write to.
class CBinFileReader {
public:
    CBinFileReader();
    ~CBinFileReader();
    CBinFileReader(const CBinFileReader&) = delete;
    CBinFileReader& operator=(const CBinFileReader&) = delete;

    // Closes the file and forgets every entry.
    void Reset();
    // Opens the stored container path again with an fopen mode.
    bool Open(const char* mode);
    void Close();

    // Loads the index of the container at `path` and appends the entry names
    // to `names` in index order. The file stays open for reading. False,
    // after one message line, when the file cannot be read or its index is
    // malformed; nothing is appended then.
    bool LoadIndex(const std::string& path, std::vector<std::string>& names);

    // As CBinFileWriter::Read, but never past the entry's end: a request
    // larger than the rest of the entry reads the whole items that fit. 0
    // for a name not in the index or a closed file.
    uint32_t Read(void* buffer, size_t itemSize, size_t itemCount, const std::string& name);
    // Origin 0: the entry's first byte (binfile::ReadStart) + offset;
    // 1: current position + offset; 2: segment 2 end + offset. Returns the
    // file seek's result (0 on success), -1 for an unknown name or a
    // position outside the container.
    int Seek(const std::string& name, long offset, int origin);
    // The content length of an entry; 0 for a name not in the index.
    uint32_t GetEntrySize(const std::string& name) const;

private:
    struct Entry {
        BinFileSegments segments{};
        uint32_t position = 0;
    };

    binfile::UniqueFile m_file;
    std::map<std::string, Entry> m_entries;
    std::string m_path;
};
