#pragma once

// The bsdiff 4 engine shared by the classic and the fragmented patch writers:
// the suffix array of the old data, the longest-match search and the scan
// that turns old and new data into control records, difference bytes and
// extra bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace bsdiff {

// Largest old or new data the engine takes: positions are 32-bit in the
// suffix array and bzip2 counts its input in signed 32-bit lengths.
constexpr int64_t kMaxInputSize = 0x7FFFFFFF - 1;

// The start positions 0..n of all suffixes of the old data, the empty suffix
// (position n) included, in increasing order of their bytes; a suffix that is
// a prefix of another comes first, so entry 0 is always n. Up to 2^24 bytes
// the entries are sorted straight into 3 bytes each by our own induced
// sorting, which needs no more memory than that; larger data is sorted by
// divsufsort into 4 bytes each. Either yields the one correct order. The
// sorted entries are then packed into as many bits as a position below n
// takes (21 for 2 MiB) and the memory the packing frees is handed back.
class CSuffixArray {
public:
    CSuffixArray() = default;
    CSuffixArray(const CSuffixArray&) = delete;
    CSuffixArray& operator=(const CSuffixArray&) = delete;
    CSuffixArray(CSuffixArray&& other) noexcept;
    CSuffixArray& operator=(CSuffixArray&& other) noexcept;
    ~CSuffixArray();

    // Throws CZMRBHDexception when n is out of range or memory runs out.
    // threads: see SortSuffixesPacked (callers that already run one sort
    // per core pass 1).
    void Build(const uint8_t* data, int64_t n, unsigned threads = 0);
    int64_t Size() const { return m_n + 1; }
    // Bytes the entries take.
    int64_t MemoryBytes() const { return int64_t(m_mapped); }
    int64_t operator[](int64_t i) const
    {
        if (i == 0)
            return m_n;
        const uint64_t bit = uint64_t(i - 1) * m_bits;
        uint64_t v;
        __builtin_memcpy(&v, m_base + (bit >> 3), 8);
        return int64_t((v >> (bit & 7)) & m_mask);
    }

    // Asks for entry i to be brought into the cache.
    void Prefetch(int64_t i) const
    {
        if (i > 0)
            __builtin_prefetch(m_base + ((uint64_t(i - 1) * m_bits) >> 3));
    }

private:
    void Release();
    // Packs the n sorted entries of `width` bytes into m_bits each, in
    // place, and unmaps the pages no longer used.
    void Pack(int width);
    uint8_t* m_base = nullptr;  // n entries of m_bits bits (+8 pad bytes)
    size_t m_mapped = 0;
    int64_t m_n = 0;
    uint32_t m_bits = 32;
    uint64_t m_mask = 0xFFFFFFFFu;
};

// Receives the patch as the scan produces it: for every record first its
// difference bytes and extra bytes (possibly in several calls), then the
// record itself.
class IPatchSink {
public:
    virtual ~IPatchSink() = default;
    virtual void DiffBytes(const uint8_t* data, size_t n) = 0;
    virtual void ExtraBytes(const uint8_t* data, size_t n) = 0;
    virtual void Record(int64_t x, int64_t y, int64_t z) = 0;
    // The scan reads no new data below `offset` any more.
    virtual void NewDataDone(int64_t offset) { (void)offset; }
    // The scan has gone through new[from, to) and will not read it again
    // soon (a long stretch without a record); it may still read it later.
    virtual void NewDataPassed(int64_t from, int64_t to)
    {
        (void)from;
        (void)to;
    }
    // False: the sink makes the bytes of each record itself, the scan only
    // calls Record (asked before each record).
    virtual bool WantsBytes() const { return true; }
};

// Hands a sink the difference bytes new[i] - old[i] of a record, in pieces.
class CDiffEmitter {
public:
    explicit CDiffEmitter(IPatchSink& sink) : m_sink(sink) {}
    void Emit(const uint8_t* newPart, const uint8_t* oldPart, int64_t n);

private:
    IPatchSink& m_sink;
    uint8_t m_buffer[1 << 16];
};

// With threads > 1 the searches are worked out ahead on that many threads;
// the patch is the same.
void Scan(const uint8_t* oldData, int64_t oldSize, const CSuffixArray& index, const uint8_t* newData,
          int64_t newSize, IPatchSink& sink, unsigned threads = 1);

// The 8-byte sign-magnitude number form of the patch.
void WriteNumber(int64_t value, uint8_t out[8]);

}  // namespace bsdiff

namespace bsdiff {

// A whole input file in memory.
struct CFileData {
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    using Buffer = std::unique_ptr<uint8_t[], Free>;
    Buffer bytes;
    int64_t size = 0;
    const uint8_t* data() const { return bytes.get(); }
};

enum class ReadStatus { kOk, kOpen, kSeek, kTooLarge, kAlloc, kRead, kClose, kScratch };

// An unnamed file in a given folder for data that does not fit in memory:
// it has no name while open, so it is gone when closed, whatever ends the
// run. Written in order, read back in order.
class CScratchFile {
public:
    CScratchFile() = default;
    ~CScratchFile();
    CScratchFile(const CScratchFile&) = delete;
    CScratchFile& operator=(const CScratchFile&) = delete;
    // False (errno set) when no such file can be made in `folder`.
    bool Open(const std::string& folder);
    bool IsOpen() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }
    bool Append(const void* data, size_t n);
    // Appends the next n bytes read from descriptor `in`; false with EIO
    // when it holds fewer.
    bool AppendFrom(int in, int64_t n);
    // Reads the next n bytes from the position (starting at 0).
    bool ReadNext(void* data, size_t n);
    // The next read starts at the beginning again.
    void RewindRead() { m_readAt = 0; }
    int64_t Size() const { return m_size; }

private:
    int m_fd = -1;
    int64_t m_size = 0;
    int64_t m_readAt = 0;
};

// A whole input file, copied into a scratch file of our own and mapped
// read-only, for data that is read in order: pages already dealt with can be
// handed back with Release(). The copy is ours alone, so a file truncated or
// rewritten by someone else during the run changes nothing (a mapping of
// the file itself would end the process when it shrinks).
class CMappedFile {
public:
    CMappedFile() = default;
    ~CMappedFile();
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;
    const uint8_t* data() const { return m_data; }
    int64_t size() const { return m_size; }
    // Drops the pages below `offset` from memory; they are read again from
    // the copy should anything still look at them.
    void Release(int64_t offset);
    // Drops the pages wholly inside [from, to) from memory; anything that
    // reads them later reads them again from the copy.
    void Drop(int64_t from, int64_t to);
    // The copy is to be read here and there: each read brings in its own
    // page only, not its neighbours as well.
    void ReadAtRandom();
    // For a second pass from the start: the pages it reads in can be
    // dropped again.
    void Rewind() { m_released = 0; }

private:
    friend ReadStatus CopyWholeFile(const std::string& path, const std::string& scratchFolder,
                                    CMappedFile& out);
    CScratchFile m_copy;
    uint8_t* m_data = nullptr;
    size_t m_mapped = 0;
    int64_t m_size = 0;
    int64_t m_released = 0;
};

// Reads a file whole (one spare byte after the data). The size is checked
// against kMaxInputSize before anything is allocated. errno is kept from the
// failing call. randomAccess: the data will be searched (old data).
ReadStatus ReadWholeFile(const std::string& path, CFileData& out, bool randomAccess);
// The mapped copy's bytes in memory of their own, for data that is searched
// (one spare byte after the data); the copy's pages are dropped.
ReadStatus LoadWhole(CMappedFile& copy, CFileData& out);
// Copies the file into a scratch file in `scratchFolder` and maps the copy.
// A file that holds fewer bytes than its size said gives kRead (EIO); a
// folder that takes no scratch file gives kScratch.
ReadStatus CopyWholeFile(const std::string& path, const std::string& scratchFolder, CMappedFile& out);

}  // namespace bsdiff
