#pragma once

// The writer of BinFile.bin (layout in bin_file_reader.h). It stands in for
// the files an image preparation makes in the temp folder: every TIM, "_h.bin"
// image copy and FBF file is an entry named by the full path the file would
// have had. The file stays open between calls.

#include "imagetools/base/bin_file_reader.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

class CBinFileWriter {
public:
    CBinFileWriter();
    ~CBinFileWriter();
    CBinFileWriter(const CBinFileWriter&) = delete;
    CBinFileWriter& operator=(const CBinFileWriter&) = delete;

    // With a folder the container path becomes "<folder>/BinFile.bin";
    // without one (empty) the stored path stays. An open file is closed, then
    // the path is opened with the fopen mode ("wb" creates or empties, "rb+"
    // updates, "rb" reads). False when the open fails.
    bool Open(const char* mode, const std::string& folder = {});
    void Close();

    // Writes itemSize x itemCount bytes into the entry at its current
    // position and advances the position; a new name creates the entry at
    // the end of the file (a write of nothing only creates it). Reopens the
    // container with "rb+" when it is closed. False when the bytes did not
    // reach the file (disk full), when the entry would pass 4 GiB, or when
    // it would run into the entry that was created after it.
    bool Write(const void* data, size_t itemSize, size_t itemCount, const std::string& name);

    // Writes through a shared range: the first entry to write through a free
    // slot owns it and its writes grow the range; any other entry writes
    // nothing and takes the owner's range as its own segment 1, so that one
    // copy of the bytes serves every entry. The entry must exist. `key` names
    // what the range holds: a slot claimed under another key refuses the
    // write with a message (false), so no entry takes bytes that are not its
    // own.
    bool WriteSegment(const void* data, size_t itemSize, size_t itemCount, const std::string& name,
                      uint32_t slot, const std::string& key = {});
    // True when an entry may write `size` bytes known by `key` through the
    // slot: it is free, or it holds a range of exactly that size claimed
    // under that key.
    bool CanShareRange(uint32_t slot, const std::string& key, uint64_t size) const;

    // Origin 0: entry start + offset; 1: current position + offset; 2: entry
    // end (highest write position) + offset. Stores the position and moves
    // the file there; returns the file seek's result (0 on success), -1 for a
    // name without an entry, a position outside the container or one below
    // the entry's start (the position is then kept).
    int Seek(const std::string& name, long offset, int origin);

    // Reads from the entry's current position across its segments and
    // advances the position; whole items for an entry written in one piece,
    // bytes for a split one (both are bytes with an item size of 1). 0 for a
    // name without an entry or a closed container.
    uint32_t Read(void* buffer, size_t itemSize, size_t itemCount, const std::string& name);

    uint32_t GetEntrySize(const std::string& name) const;
    bool Exists(const std::string& name) const;

    // Writes byteCount bytes of 0xFF from the entry's start without moving
    // its end or position: room that the entry then overwrites. False for a
    // name without an entry or a failed write.
    bool FillEntry(const std::string& name, uint32_t byteCount);

    void RewindAll();

    // Writes the entry's content to the file whose path is the entry name
    // (through a temporary file beside it, renamed into place). The name must
    // be an absolute, normalised path inside the work folder that holds the
    // container's folder, and not the container itself. False, leaving no
    // file, for a name without an entry, a refused name, a short read or a
    // failed write. The entry's position is kept.
    bool ExtractEntry(const std::string& name);
    // Reopens the container for reading and extracts every entry in name
    // order; false when any of them failed.
    bool ExtractAll();

    // Measures the file length; the next new entry starts there.
    bool UpdateFileSize();

    // Appends the index (count, entries in name order, index offset) and
    // closes the file. False when the index did not reach the file.
    bool WriteIndex();

    // Closes the file, frees every shared-range slot and forgets every entry.
    // The container path stays.
    void Reset();
    bool CloseAndClean();

private:
    struct Entry {
        uint32_t start = 0;
        uint32_t end = 0;       // highest write position
        uint32_t position = 0;  // next read or write
        // The position is the entry's start, set there by a seek, a rewind or
        // a write of nothing: a read then begins at binfile::ReadStart, which
        // for an entry that begins with a shared range is not its start. Only
        // this flag tells the start from the same offset reached by a read.
        bool atStart = true;
        BinFileSegments segments{};
        // Where the entry created after this one begins: the entry may not
        // grow past it. Room pre-filled with FillEntry lies below it.
        uint64_t limit = UINT64_MAX;
    };
    struct SharedRange {
        uint32_t start = 0;
        uint32_t end = 0;
        std::string owner;
        std::string key;
    };

    bool EnsureOpen();
    Entry* CreateEntry(const std::string& name);
    bool CheckRoom(const std::string& name, const Entry& entry, uint64_t endOffset) const;
    bool IsExtractablePath(const std::string& name) const;
    bool ExtractTo(const std::string& name, Entry& entry);

    binfile::UniqueFile m_file;
    std::map<uint32_t, SharedRange> m_slots;
    std::map<std::string, Entry> m_entries;
    uint64_t m_fileSize = 0;
    std::string m_path;
    std::string m_lastCreated;
};

// The process-wide writer that the TIM writer and the image-preparation
// engine share, in place of a global writer object: built on first use, so
// it may be used during static start-up of any library with no
// order-of-initialisation trap between them.
CBinFileWriter& GetBinFileWriter();
