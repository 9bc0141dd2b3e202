/*
 * Splits a new image into equal fragments and gives each the smallest LZMA-compressed bsdiff patch
 * found against one old fragment or against no old data (source 0). Workers take sources from a
 * shared counter, build one suffix array per source and run the candidates through RawPatch and
 * FragmentFile; the best file so far for a fragment is already on disk, named after fragment and
 * source. Once the search has ended, BreakCycles takes one source out of each cycle of fragments,
 * and those fragments are patched again from their own place or from nothing. Fragments are
 * numbered from 1.
 */
#include "imagetools/flash/bsdiff_patch_fragmented.h"

#include "imagetools/base/log.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/bsdiff_core.h"
#include "imagetools/flash/bsdiff_parallel.h"
#include "imagetools/flash/lzma_file_codec.h"
#include "imagetools/base/staged_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace {

// Bytes 0 to 4 are left to the encoder; bytes 5 to 12 hold the raw length, low byte first. The
// compressed stream starts at byte 13.
constexpr size_t kFragmentHeaderSize = 13;
// With the near search, fragment k is tried only against old fragments k - 6 to k + 6, and against
// source 0 near the end of the old file.
constexpr int kNearRange = 6;
constexpr int kMinFragmentSize = 4096;

// Collects the raw (uncompressed) patch of one fragment in memory.
class CRawPatchSink : public bsdiff::IPatchSink {
public:
    void DiffBytes(const uint8_t* data, size_t n) override { m_diff.insert(m_diff.end(), data, data + n); }
    void ExtraBytes(const uint8_t* data, size_t n) override
    {
        m_extra.insert(m_extra.end(), data, data + n);
    }
    void Record(int64_t x, int64_t y, int64_t z) override
    {
        uint8_t record[24];
        bsdiff::WriteNumber(x, record);
        bsdiff::WriteNumber(y, record + 8);
        bsdiff::WriteNumber(z, record + 16);
        m_ctrl.insert(m_ctrl.end(), record, record + sizeof record);
    }

    // The layout is that of a BSDIFF40 patch, but the blocks are not compressed, so the lengths in
    // the header are plain block sizes. The extra block's length is not stored: with 48 control
    // and 100 difference bytes it starts at 40 + 48 + 100 = 188 and runs to the end.
    std::vector<uint8_t> Assemble(int64_t newLen, int64_t oldLen) const
    {
        std::vector<uint8_t> raw(40);
        std::memcpy(raw.data(), "BSDIFF40", 8);
        bsdiff::WriteNumber(int64_t(m_ctrl.size()), raw.data() + 8);
        bsdiff::WriteNumber(int64_t(m_diff.size()), raw.data() + 16);
        bsdiff::WriteNumber(newLen, raw.data() + 24);
        bsdiff::WriteNumber(oldLen, raw.data() + 32);
        raw.reserve(40 + m_ctrl.size() + m_diff.size() + m_extra.size());
        raw.insert(raw.end(), m_ctrl.begin(), m_ctrl.end());
        raw.insert(raw.end(), m_diff.begin(), m_diff.end());
        raw.insert(raw.end(), m_extra.begin(), m_extra.end());
        return raw;
    }

private:
    std::vector<uint8_t> m_ctrl;
    std::vector<uint8_t> m_diff;
    std::vector<uint8_t> m_extra;
};

// The index must have been built from this same oldData and oldLen, since the scan looks up
// matches in one and reads them from the other.
std::vector<uint8_t> RawPatch(const uint8_t* oldData, int64_t oldLen, const bsdiff::CSuffixArray& index,
                              const uint8_t* newData, int64_t newLen)
{
    CRawPatchSink sink;
    bsdiff::Scan(oldData, oldLen, index, newData, newLen, sink);
    return sink.Assemble(newLen, oldLen);
}

// The fragment file of a raw patch, or an empty vector when it would not be
// smaller than `limit` bytes (or could not be made).
std::vector<uint8_t> FragmentFile(CLzmaBufferEncoder& encoder, const std::vector<uint8_t>& raw,
                                  uint64_t limit, bool& failed)
{
    failed = false;
    // The header code below fills in only the low four bytes of the length, so a longer raw patch
    // counts as a failure.
    if (raw.size() > std::numeric_limits<uint32_t>::max()) {
        failed = true;
        return {};
    }
    // The stream is allowed twice the raw length, and never more than could
    // still beat the best file so far.
    uint64_t capacity = uint64_t(raw.size()) * 2;
    // With 1000 raw bytes and a limit of 513 the capacity is min(2000, 513 - 13) = 500. A file of
    // exactly `limit` bytes therefore still fits, and callers must settle ties themselves. The
    // maximum value means there is no best file yet.
    if (limit != std::numeric_limits<uint64_t>::max())
        capacity = std::min(capacity, limit - kFragmentHeaderSize);
    std::vector<uint8_t> file(kFragmentHeaderSize + size_t(capacity));
    size_t written = 0;
    switch (encoder.Encode(raw.data(), raw.size(), file.data(), file.data() + kFragmentHeaderSize,
                           size_t(capacity), written)) {
    case CLzmaBufferEncoder::Result::kOk:
        break;
    // Empty with `failed` still false: the candidate has merely lost, and the search goes on.
    case CLzmaBufferEncoder::Result::kTooLarge:
        return {};
    case CLzmaBufferEncoder::Result::kFailed:
        failed = true;
        return {};
    }
    // The raw length as eight bytes, low byte first: 0x00012345 gives 45 23 01 00 and then four
    // zeros.
    const uint32_t n = uint32_t(raw.size());
    for (int i = 0; i < 4; ++i) {
        file[5 + i] = uint8_t(n >> (8 * i));
        file[9 + i] = 0;
    }
    // The buffer was sized for the largest allowed stream; only the part really written is kept.
    file.resize(kFragmentHeaderSize + written);
    return file;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    CStagedFile out;
    return out.Open(path) && out.Write(bytes.data(), bytes.size()) && out.Commit();
}

// Base "img", fragment 3 and source 5 give "img_3_5". Because the source is part of the name, a
// better candidate does not overwrite the file it beats, which has to be removed separately.
std::string FragmentName(const std::string& base, int64_t k, uint32_t source)
{
    return base + "_" + std::to_string(k) + "_" + std::to_string(source);
}

// The best file found so far for one new fragment, already written under
// its name (so the search holds no more than the files being made).
// `order` ranks the candidates as the sequential search tries them: old
// fragments 1..L, then source 0 last.
struct CBest {
    // Guards the other members while the workers run. It also makes the struct impossible to copy
    // or move.
    std::mutex mutex;
    // The maximum stands for "no file yet" and lifts the limit in FragmentFile.
    uint64_t size = std::numeric_limits<uint64_t>::max();
    uint64_t order = std::numeric_limits<uint64_t>::max();
    uint32_t source = 0;
    bool written = false;
    std::string failedName;  // a file that could not be written
};

class CFragmentSearch {
public:
    // Both files are kept by reference and must outlive the search. The counts round up, so a
    // short last fragment is counted: 10000 bytes in fragments of 4096 give (10000 + 4095) / 4096
    // = 3. frag must be above zero.
    CFragmentSearch(const bsdiff::CFileData& oldFile, const bsdiff::CFileData& newFile, int64_t frag,
                    bool nearSearch, std::string basePath)
        : m_old(oldFile),
          m_new(newFile),
          m_frag(frag),
          m_near(nearSearch),
          m_base(std::move(basePath)),
          m_newCount((newFile.size + frag - 1) / frag),
          m_oldCount((oldFile.size + frag - 1) / frag),
          m_best(size_t(m_newCount) + 1)
    {
    }

    int64_t NewCount() const { return m_newCount; }
    CBest& Best(int64_t k) { return m_best[size_t(k)]; }

    // Runs every candidate of every new fragment, each source's suffix
    // array built once. Sources are taken in order, and each tries the new
    // fragment at its own place first, so that later candidates can give up
    // as soon as their stream grows past the best so far. threads: 0 for
    // one per core.
    bool Run(unsigned threads)
    {
        // hardware_concurrency may return 0; the clamp below turns that into one worker. The cap
        // of 16 applies only to this default, not to a number the caller gives.
        if (threads == 0)
            threads = std::min(std::thread::hardware_concurrency(), 16u);
        // Each worker keeps one encoder (tens of MiB of match-finder
        // memory), so never start more workers than sources.
        threads = unsigned(std::clamp<int64_t>(m_oldCount + 1, 1, std::max(1u, threads)));
        // Numbers run from 1 to m_oldCount + 1, the last one standing for source 0. With three old
        // fragments the workers draw 1, 2, 3 and 4, and 4 becomes 0; a higher number ends a
        // worker's loop.
        std::atomic<int64_t> next{1};
        try {
            bsdiff::ParallelFor(
                threads,
                [&](unsigned) {
                    CLzmaBufferEncoder encoder;  // its match finder is reused
                    for (int64_t c; !m_failed && (c = next.fetch_add(1)) <= m_oldCount + 1;)
                        RunSource(encoder, uint32_t(c > m_oldCount ? 0 : c));
                },
                "Fragment search");
        } catch (const CZMRBHDexception& e) {
            // RunSource turns its own exceptions of this type into m_failed, so one that arrives
            // here was thrown outside it.
            PrintErrorLog("%s\n", e.GetMessage().c_str());
            m_failed = true;
        }
        return !m_failed;
    }

    // Removes the files written so far (after a failure).
    void RemoveWritten()
    {
        // Try removes the file it replaces, so at most one file per fragment is left to delete
        // here. Clearing `written` keeps a second call from deleting again.
        for (int64_t k = 1; k <= m_newCount; ++k) {
            CBest& best = m_best[size_t(k)];
            if (best.written)
                std::remove(FragmentName(m_base, k, best.source).c_str());
            best.written = false;
        }
    }

    bool IsCandidate(int64_t k, uint32_t c) const
    {
        if (!m_near)
            return true;
        // Source 0 joins in only where the window reaches past the last old fragment. With 20 old
        // fragments, k = 10 tries 4 to 16, while k = 15 tries 9 to 20 and source 0. Each fragment
        // thus has at least one candidate.
        if (c == 0)
            return k + kNearRange > m_oldCount;
        // The comparison is signed because k - kNearRange is negative for the first fragments.
        return int64_t(c) >= k - kNearRange && int64_t(c) <= k + kNearRange;
    }

    // The old data of source c (old fragment c, or nothing).
    void Source(uint32_t c, const uint8_t*& data, int64_t& len) const
    {
        if (c == 0) {
            data = m_old.data();
            len = 0;
            return;
        }
        // The last fragment may be short: with 10000 bytes and fragments of 4096, c = 3 starts at
        // 8192 and has 1808 bytes.
        const int64_t start = (int64_t(c) - 1) * m_frag;
        data = m_old.data() + start;
        len = std::min(m_frag, m_old.size - start);
    }

    // k must lie in 1 to NewCount(); past that the length would come out as zero or less.
    void NewFragment(int64_t k, const uint8_t*& data, int64_t& len) const
    {
        const int64_t start = (k - 1) * m_frag;
        data = m_new.data() + start;
        len = std::min(m_frag, m_new.size - start);
    }

private:
    void RunSource(CLzmaBufferEncoder& encoder, uint32_t c)
    {
        const uint8_t* oldData;
        int64_t oldLen;
        Source(c, oldData, oldLen);
        try {
            bsdiff::CSuffixArray index;
            index.Build(oldData, oldLen, 1);  // the workers already fill the cores
            // The old file may have more fragments than the new one, so source c need not have a
            // new fragment at its own place.
            if (int64_t(c) <= m_newCount && c != 0 && IsCandidate(c, c))
                Try(encoder, c, c, oldData, oldLen, index);
            for (int64_t k = 1; k <= m_newCount && !m_failed; ++k) {
                if (k != int64_t(c) && IsCandidate(k, c))
                    Try(encoder, k, c, oldData, oldLen, index);
            }
        } catch (const CZMRBHDexception&) {
            // Exceptions end here as the shared flag, which the other workers check before their
            // next candidate or source.
            m_failed = true;
        } catch (const std::bad_alloc&) {
            m_failed = true;
        }
    }

    // Makes the patch of new fragment k from source c and keeps it if it beats the best so far.
    // Patching and compressing run without the lock, so workers on the same fragment wait for each
    // other only to read the limit and to compare and write.
    void Try(CLzmaBufferEncoder& encoder, int64_t k, uint32_t c, const uint8_t* oldData,
             int64_t oldLen, const bsdiff::CSuffixArray& index)
    {
        const uint64_t order = c == 0 ? uint64_t(m_oldCount) + 1 : c;
        CBest& best = m_best[size_t(k)];
        uint64_t limit;
        {
            std::lock_guard lock(best.mutex);
            // Another worker may lower the best size after this. The size only ever shrinks, so an
            // old limit is merely too generous, and the comparison under the second lock decides.
            limit = best.size;
        }
        const uint8_t* newData;
        int64_t newLen;
        NewFragment(k, newData, newLen);
        const std::vector<uint8_t> raw = RawPatch(oldData, oldLen, index, newData, newLen);
        bool failed = false;
        const std::vector<uint8_t> file = FragmentFile(encoder, raw, limit, failed);
        if (failed) {
            m_failed = true;
            return;
        }
        if (file.empty())
            return;
        std::lock_guard lock(best.mutex);
        // Equal sizes go to the lower order, so the winner does not depend on which worker
        // finishes first: if sources 4 and 2 both give 900 bytes, 2 wins either way.
        if (file.size() < best.size || (file.size() == best.size && order < best.order)) {
            const std::string name = FragmentName(m_base, k, c);
            // The new file is written before the old one is removed. If writing fails, `best`
            // still describes the earlier file, and RemoveWritten can find it.
            if (!WriteWholeFile(name, file)) {
                best.failedName = name;
                m_failed = true;
                return;
            }
            if (best.written)
                std::remove(FragmentName(m_base, k, best.source).c_str());
            best.size = file.size();
            best.order = order;
            best.source = c;
            best.written = true;
        }
    }

    const bsdiff::CFileData& m_old;
    const bsdiff::CFileData& m_new;
    const int64_t m_frag;
    const bool m_near;
    const std::string m_base;
    const int64_t m_newCount;
    const int64_t m_oldCount;
    // Created at its final size, since a vector of structs holding a mutex cannot grow. Slot 0
    // stays unused.
    std::vector<CBest> m_best;
    // Set by any worker and never reset, so one search object serves for one Run.
    std::atomic<bool> m_failed{false};
};

// On a cycle of sources through fragment k, the fragment whose old data k
// uses loses its source. The walk is iterative: a chain of sources may be as
// long as the image has fragments.
void BreakCycles(std::vector<FragmentRecord>& records)
{
    const size_t count = records.size() - 1;  // records[1..count]
    // children[s] lists the fragments that use old fragment s. Sources beyond the last new
    // fragment are left out, as they cannot be part of a cycle.
    std::vector<std::vector<uint32_t>> children(count + 1);
    for (size_t i = 1; i <= count; ++i)
        if (records[i].source >= 1 && records[i].source <= count)
            children[records[i].source].push_back(uint32_t(i));

    struct Frame {
        uint32_t node;
        size_t next;
    };
    for (size_t k = 1; k <= count; ++k) {
        if (records[k].source == 0)
            continue;
        // Marking k alone is enough. Each fragment has one source, so a walk from a fragment to
        // its users can come back only to the one it started from.
        records[k].inWalk = 1;
        std::vector<Frame> stack{{uint32_t(k), 0}};
        bool cycleReported = false;  // result of the walk that just returned
        while (!stack.empty()) {
            Frame& frame = stack.back();
            // Example: 1 uses 2, 2 uses 3 and 3 uses 1. The walk from 1 goes to 3, then to 2, and
            // finds 1 among the users of 2. The frame of 2 is popped, and here, in the frame of 3,
            // the child at next - 1 is 2, the source of 1: it loses its source and is marked for
            // redoing.
            if (cycleReported) {
                // The walk from the child at next-1 found the cycle.
                FragmentRecord& child = records[children[frame.node][frame.next - 1]];
                child.previousSource = child.source;
                child.source = 0;
                child.redo = 1;
                cycleReported = false;
            }
            const std::vector<uint32_t>& kids = children[frame.node];
            bool descended = false;
            while (frame.next < kids.size()) {
                const uint32_t i = kids[frame.next++];
                // A fragment patched from its own place is no cycle. The lists are built once, so
                // an entry whose source has since been cleared must be skipped too.
                if (i == frame.node || records[i].source != frame.node)
                    continue;
                if (records[i].inWalk) {
                    stack.pop_back();
                    cycleReported = true;
                    descended = true;  // this walk ends at once
                    break;
                }
                // push_back may move the stack's storage, so `frame` must not be used after this;
                // the break leaves the loop before it is read again.
                stack.push_back({i, 0});
                descended = true;
                break;
            }
            if (!descended)
                stack.pop_back();  // no cycle below this node
        }
        records[k].inWalk = 0;
    }
}

}  // namespace

// Returns 1 when the file was written, 0 when it did not beat bestSize and -1 on failure. bestSize
// is lowered only after a successful write, so a caller can pass the same variable through several
// candidates.
int lzma_write(const uint8_t* data, size_t n, const std::string& path, uint64_t& bestSize)
{
    CLzmaBufferEncoder encoder;
    std::vector<uint8_t> raw(data, data + n);
    bool failed = false;
    const std::vector<uint8_t> file = FragmentFile(encoder, raw, bestSize, failed);
    if (failed)
        return -1;
    // A tie loses here, so the candidate tried first is kept.
    if (file.empty() || file.size() >= bestSize)
        return 0;
    if (!WriteWholeFile(path, file)) {
        PrintErrorLog("%s error\n", path.c_str());
        return -1;
    }
    bestSize = file.size();
    return 1;
}

// Writes the uncompressed patch as it comes from RawPatch. Returns 0 when the file is written and
// -1 on failure.
int bsdiffpatchRaw(const uint8_t* oldData, int64_t oldLen, const uint8_t* newData, int64_t newLen,
                   const std::string& path)
{
    try {
        bsdiff::CSuffixArray index;
        index.Build(oldData, oldLen);
        if (newLen < 0 || newLen > bsdiff::kMaxInputSize)
            return -1;
        if (!WriteWholeFile(path, RawPatch(oldData, oldLen, index, newData, newLen))) {
            PrintErrorLog("%s\n", path.c_str());
            return -1;
        }
        return 0;
    } catch (const CZMRBHDexception&) {
        return -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Returns the number of new fragments, 0 for an empty new file and -1 on failure. On success
// arrSecond[k] holds the source chosen for fragment k, the same number that ends its file name.
int bsdiffpatchFragmented(const std::string& oldPath, const std::string& newPath,
                          const std::string& basePath, int fragSize,
                          std::vector<uint32_t>& arrSecond, uint32_t& oldChecksum,
                          uint32_t& oldSize, bool nearSearch, unsigned threads)
{
    bsdiff::CFileData oldFile;
    bsdiff::CFileData newFile;
    for (auto [path, file] : {std::pair{&oldPath, &oldFile}, std::pair{&newPath, &newFile}}) {
        const bsdiff::ReadStatus status = bsdiff::ReadWholeFile(*path, *file, file == &oldFile);
        if (status == bsdiff::ReadStatus::kAlloc) {
            PrintErrorLog("malloc fail\n");
            return -1;
        }
        if (status != bsdiff::ReadStatus::kOk) {
            PrintErrorLog("open %s fail\n", path->c_str());
            return -1;
        }
    }
    // This must come before the search object is made, whose constructor divides by the fragment
    // size.
    if (fragSize < kMinFragmentSize) {
        // Far smaller fragments cost hours of candidate searches.
        PrintErrorLog("get fragSzie %d\n", fragSize);
        return -1;
    }
    PrintLog("oldsize[%d],newsize[%d]\r\n", int(oldFile.size), int(newFile.size));
    oldSize = uint32_t(oldFile.size);
    uint32_t checksum = 0;
    // XOR of the old file's 32-bit words, low byte first. One to three bytes at the end are not
    // counted: of 10 bytes, only the words at 0 and 4 are.
    for (int64_t i = 0; i + 4 <= oldFile.size; i += 4)
        checksum ^= uint32_t(oldFile.data()[i]) | uint32_t(oldFile.data()[i + 1]) << 8 |
                    uint32_t(oldFile.data()[i + 2]) << 16 | uint32_t(oldFile.data()[i + 3]) << 24;
    oldChecksum = checksum;

    CFragmentSearch search(oldFile, newFile, fragSize, nearSearch, basePath);
    const int64_t count = search.NewCount();
    if (count == 0)
        return 0;
    // The count is returned as an int.
    if (count > std::numeric_limits<int>::max() - 1)
        return -1;
    // The array only grows; entry 0 and entries past the count keep what they held.
    if (arrSecond.size() < size_t(count) + 1)
        arrSecond.resize(size_t(count) + 1);
    std::vector<FragmentRecord> records(size_t(count) + 1);

    if (!search.Run(threads)) {
        // A file that could not be written names itself; anything else is
        // memory.
        std::string failed;
        for (int64_t k = 1; k <= count && failed.empty(); ++k)
            failed = search.Best(k).failedName;
        if (failed.empty())
            PrintErrorLog("malloc fail\n");
        else
            PrintErrorLog("%s error\n", failed.c_str());
        search.RemoveWritten();
        return -1;
    }
    for (int64_t k = 1; k <= count; ++k) {
        PrintLog("new_frag_num[%d]\r\n", int(k));
        CBest& best = search.Best(k);
        // Failures have already been handled above, so this means that no candidate's stream
        // fitted into twice its raw length.
        if (!best.written) {
            PrintErrorLog("%s error\n", FragmentName(basePath, k, best.source).c_str());
            search.RemoveWritten();
            return -1;
        }
        arrSecond[size_t(k)] = best.source;
        records[size_t(k)].source = best.source;
        if (nearSearch) {
            PrintLog("create image_%d_%d\r\n", int(k), int(best.source));
            PrintLog("arrSecond[%d] = %d\n", int(k), int(best.source));
        }
    }

    BreakCycles(records);

    for (int64_t k = 1; k <= count; ++k) {
        FragmentRecord& record = records[size_t(k)];
        if (!record.redo)
            continue;
        // The new file will carry another source in its name, so the abandoned one would otherwise
        // stay behind.
        std::remove(FragmentName(basePath, k, record.previousSource).c_str());
        uint32_t minNum = 0;
        uint64_t bestSize = std::numeric_limits<uint64_t>::max();
        const uint8_t* newData;
        int64_t len;
        search.NewFragment(k, newData, len);
        const std::string ownName = FragmentName(basePath, k, uint32_t(k));
        const int64_t start = (k - 1) * int64_t(fragSize);
        try {
            // The fragment's own place is tried only if the old file covers its whole length. With
            // fragments of 4096, an old file of 10000 bytes and a full third fragment, 8192 + 4096
            // is past the end, and only source 0 is left. Neither choice can close a new cycle.
            if (len > 0 && start + len <= oldFile.size) {
                bsdiff::CSuffixArray index;
                index.Build(oldFile.data() + start, len);
                const std::vector<uint8_t> raw =
                    RawPatch(oldFile.data() + start, len, index, newData, len);
                const int written = lzma_write(raw.data(), raw.size(), ownName, bestSize);
                if (written < 0)
                    return -1;
                if (written == 1) {
                    minNum = uint32_t(k);
                    PrintLog("lzma_write[%d] min_num[%d]\r\n", 1, int(k));
                }
            }
            // The same empty old data as source 0 in the search: this patch depends on no old
            // fragment.
            bsdiff::CSuffixArray none;
            none.Build(nullptr, 0);
            const std::vector<uint8_t> raw = RawPatch(oldFile.data(), 0, none, newData, len);
            const int written =
                lzma_write(raw.data(), raw.size(), FragmentName(basePath, k, 0), bestSize);
            if (written < 0)
                return -1;
            if (written == 1) {
                // Source 0 was strictly smaller, so the file made from the fragment's own place
                // goes and only one remains.
                if (minNum != 0) {
                    PrintLog("Remove %s\n", ownName.c_str());
                    std::remove(ownName.c_str());
                }
                minNum = 0;
                PrintLog("lzma_write[%d] min_num[%d]\r\n", 1, 0);
            }
        } catch (const CZMRBHDexception&) {
            PrintErrorLog("malloc fail\n");
            return -1;
        } catch (const std::bad_alloc&) {
            PrintErrorLog("malloc fail\n");
            return -1;
        }
        if (bestSize == std::numeric_limits<uint64_t>::max()) {
            // Neither candidate could be compressed: no file to point at.
            PrintErrorLog("lzma_write\n");
            return -1;
        }
        // Replaces the source recorded before the cycles were broken, so the array agrees with the
        // file now on disk.
        arrSecond[size_t(k)] = minNum;
        PrintLog("patch_name[%s]\r\n", FragmentName(basePath, k, minNum).c_str());
    }
    return int(count);
}
