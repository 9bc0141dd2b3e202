#include "imagetools/flash/bsdiff_patch.h"

#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/bsdiff_core.h"
#include "imagetools/flash/bsdiff_parallel.h"
#include "imagetools/flash/bz2_stream_writer.h"
#include "imagetools/base/staged_file.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>
#include <cerrno>
#include <thread>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace {

void ThrowReadFailure(const std::string& path, bsdiff::ReadStatus status)
{
    const char* what = nullptr;
    switch (status) {
    case bsdiff::ReadStatus::kOk:
        return;
    case bsdiff::ReadStatus::kOpen:
        what = "Open failed";
        break;
    case bsdiff::ReadStatus::kSeek:
        what = "Seek failed";
        break;
    case bsdiff::ReadStatus::kTooLarge:
        what = "Too large for a patch";
        break;
    case bsdiff::ReadStatus::kAlloc:
        what = "Malloc failed";
        break;
    case bsdiff::ReadStatus::kRead:
        what = "Read failed";
        break;
    case bsdiff::ReadStatus::kClose:
        what = "Close failed";
        break;
    case bsdiff::ReadStatus::kScratch:
        return;  // the caller names the output
    }
    ThrowZmrbhd("%s :%s: %s", what, path.c_str(), std::strerror(errno));
}

std::string FolderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

// The three compressed blocks. While the scan runs (and the suffix array
// takes most of the memory) only the control records are kept: the first
// few in memory, the rest in a scratch file beside the patch. The blocks are
// made from them and the copies of the old and new files once the array and
// the old data in memory are gone, so the compressors' memory never adds to
// theirs.
class CPatchSink : public bsdiff::IPatchSink {
public:
    CPatchSink(bsdiff::CMappedFile& oldFile, bsdiff::CMappedFile& newFile, std::string scratchFolder)
        : m_oldFile(oldFile), m_newFile(newFile), m_scratchFolder(std::move(scratchFolder))
    {
        m_records.reserve(kMaxKept);
    }

    bool WantsBytes() const override { return false; }
    void NewDataDone(int64_t offset) override { ReleaseNew(offset); }
    void NewDataPassed(int64_t from, int64_t to) override { m_newFile.Drop(from, to); }
    void DiffBytes(const uint8_t* data, size_t n) override { m_blocks->diff.Append(data, n); }
    void ExtraBytes(const uint8_t* data, size_t n) override { m_blocks->extra.Append(data, n); }
    void Record(int64_t x, int64_t y, int64_t z) override
    {
        m_records.push_back({x, y, z});
        if (m_records.size() == kMaxKept)
            Spill();
    }

    // After the scan, with the suffix array gone: makes the three blocks
    // from the records, in the order the scan made them, with `workers`
    // bzip2 blocks compressed at once (0: on this thread). The records are
    // gone through once per block, so only one stream is being written at
    // a time: the others hold no bytes waiting for a block to fill. With
    // keepPages the pages of both files read stay (the memory the array
    // left has room for them); else they are let go as the blocks go on.
    void Finish(unsigned workers, bool keepPages)
    {
        m_keepPages = keepPages;
        m_blocks = std::make_unique<Blocks>(workers);
        for (const Part part : {Part::kControl, Part::kDiff, Part::kExtra}) {
            m_part = part;
            m_released = 0;
            m_newFile.Rewind();
            Replay replay{std::make_unique<bsdiff::CDiffEmitter>(*this)};
            if (m_spill.IsOpen()) {
                m_spill.RewindRead();
                std::vector<Record3> chunk(kMaxKept);
                for (int64_t left = m_spill.Size() / int64_t(sizeof(Record3)); left > 0;) {
                    const size_t n = size_t(std::min<int64_t>(left, int64_t(kMaxKept)));
                    if (!m_spill.ReadNext(chunk.data(), n * sizeof(Record3)))
                        ThrowZmrbhd("Read failed :%s: %s", m_scratchFolder.c_str(), std::strerror(errno));
                    ReplayRecords(replay, chunk.data(), n);
                    left -= int64_t(n);
                }
            }
            ReplayRecords(replay, m_records.data(), m_records.size());
            const int bzerr = Streams()[size_t(part)]->Finish();
            if (bzerr != 0)
                ThrowZmrbhd("BZ2_bzWrite, bz2err = %d", bzerr);
        }
    }
    std::array<CBz2StreamWriter*, 3> Streams() const
    {
        return {&m_blocks->ctrl, &m_blocks->diff, &m_blocks->extra};
    }

private:
    struct Record3 {
        int64_t x;
        int64_t y;
        int64_t z;
    };
    struct Blocks {
        explicit Blocks(unsigned workers) : pool(workers), ctrl(pool), diff(pool), extra(pool) {}
        CBz2BlockPool pool;
        CBz2StreamWriter ctrl;
        CBz2StreamWriter diff;
        CBz2StreamWriter extra;
    };
    enum class Part { kControl, kDiff, kExtra };
    struct Replay {
        std::unique_ptr<bsdiff::CDiffEmitter> emitter;
        int64_t newPos = 0;
        int64_t oldPos = 0;
    };
    // 24 KiB of records in memory; a pair differing in more places spills.
    static constexpr size_t kMaxKept = size_t(1) << 10;
    static constexpr int64_t kReleaseStep = int64_t(1) << 16;

    void ReleaseNew(int64_t offset)
    {
        if (!m_keepPages && offset - m_released >= kReleaseStep) {
            m_newFile.Release(offset);
            m_released = offset;
        }
    }

    void Spill()
    {
        if (!m_spill.IsOpen() && !m_spill.Open(m_scratchFolder))
            ThrowZmrbhd("Open failed %s: %s", m_scratchFolder.c_str(), std::strerror(errno));
        if (!m_spill.Append(m_records.data(), m_records.size() * sizeof(Record3)))
            ThrowZmrbhd("fwrite(%s): %s", m_scratchFolder.c_str(), std::strerror(errno));
        m_records.clear();
    }

    // Feeds the block being made the records or their bytes, made as the
    // scan would have made them.
    void ReplayRecords(Replay& replay, const Record3* records, size_t n)
    {
        const uint8_t* newData = m_newFile.data();
        const uint8_t* oldData = m_oldFile.data();
        for (size_t i = 0; i < n; ++i) {
            const Record3& r = records[i];
            // A long record's bytes go in steps, each one's new pages let
            // go once used.
            for (int64_t done = 0; m_part == Part::kDiff && done < r.x;) {
                const int64_t step = std::min(r.x - done, kReleaseStep);
                replay.emitter->Emit(newData + replay.newPos + done, oldData + replay.oldPos + done, step);
                done += step;
                if (m_keepPages)
                    continue;
                m_newFile.Drop(replay.newPos + done - step, replay.newPos + done);
                // The records read the old data anywhere: all its pages
                // go now and then.
                m_oldRead += step;
                if (m_oldRead >= kReleaseStep) {
                    m_oldFile.Drop(0, m_oldFile.size());
                    m_oldRead = 0;
                }
            }
            for (int64_t done = 0; m_part == Part::kExtra && done < r.y;) {
                const int64_t step = std::min(r.y - done, kReleaseStep);
                ExtraBytes(newData + replay.newPos + r.x + done, size_t(step));
                done += step;
                if (!m_keepPages)
                    m_newFile.Drop(replay.newPos + r.x + done - step, replay.newPos + r.x + done);
            }
            if (m_part == Part::kControl) {
                uint8_t record[24];
                bsdiff::WriteNumber(r.x, record);
                bsdiff::WriteNumber(r.y, record + 8);
                bsdiff::WriteNumber(r.z, record + 16);
                m_blocks->ctrl.Append(record, sizeof record);
            }
            replay.newPos += r.x + r.y;
            replay.oldPos += r.x + r.z;
            ReleaseNew(replay.newPos);
        }
    }

    bsdiff::CMappedFile& m_oldFile;
    bsdiff::CMappedFile& m_newFile;
    int64_t m_oldRead = 0;
    bool m_keepPages = false;
    Part m_part = Part::kControl;
    const std::string m_scratchFolder;
    int64_t m_released = 0;
    std::vector<Record3> m_records;
    bsdiff::CScratchFile m_spill;
    std::unique_ptr<Blocks> m_blocks;
};

// Copies an input file beside the patch (see CopyWholeFile).
void CopyInput(const std::string& path, const std::string& folder, const std::string& patchPath,
               bsdiff::CMappedFile& copy)
{
    const bsdiff::ReadStatus copied = bsdiff::CopyWholeFile(path, folder, copy);
    if (copied == bsdiff::ReadStatus::kScratch)
        ThrowZmrbhd("Open failed %s: %s", patchPath.c_str(), std::strerror(errno));
    ThrowReadFailure(path, copied);
}

void MakePatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath)
{
    // Both files are copied before anything is written: what the scan
    // reads cannot change under it any more. The old data is searched at
    // random, so it is held in memory of its own while the array is.
    const std::string folder = FolderOf(patchPath);
    bsdiff::CMappedFile oldCopy;
    CopyInput(oldPath, folder, patchPath, oldCopy);
    bsdiff::CFileData oldFile;
    ThrowReadFailure(oldPath, bsdiff::LoadWhole(oldCopy, oldFile));
    oldCopy.ReadAtRandom();
    const unsigned cores = std::min(bsdiff::UsableCores(), 16u);
    bsdiff::CSuffixArray index;
    index.Build(oldFile.data(), oldFile.size, std::min(cores, 8u));

    bsdiff::CMappedFile newFile;
    CopyInput(newPath, folder, patchPath, newFile);

    CStagedFile patch;
    if (!patch.Open(patchPath))
        ThrowZmrbhd("Open failed %s: %s", patchPath.c_str(), std::strerror(errno));

    CPatchSink sink(oldCopy, newFile, folder);
    bsdiff::Scan(oldFile.data(), oldFile.size, index, newFile.data(), newFile.size(), sink, cores);
    // The compressors may take what the suffix array and the old data
    // took (about 7.6 MB each), so the peak stays that of the sort. Below
    // two of them the blocks are compressed here, one at a time: a worker
    // would hold the next blocks' bytes while it compresses. What is left
    // beside them and their blocks' bytes (about 1 MB each, twice as many
    // as workers plus the one being filled) keeps the files' pages when
    // both fit: nothing is read twice from the copies.
    const int64_t freedBytes = index.MemoryBytes() + oldFile.size;
    index = bsdiff::CSuffixArray();
    oldFile = bsdiff::CFileData();
    const int64_t kCompressorBytes = int64_t(8) << 20;
    const int64_t workers = std::min<int64_t>(freedBytes / kCompressorBytes, cores);
    const int64_t kBlockBytes = int64_t(1) << 20;
    const int64_t spare =
        freedBytes - std::max<int64_t>(workers, 1) * kCompressorBytes - (2 * workers + 1) * kBlockBytes;
    sink.Finish(unsigned(workers < 2 ? 0 : workers), spare >= oldCopy.size() + newFile.size());

    uint8_t header[40];
    std::memcpy(header, "BSDIFF40", 8);
    bsdiff::WriteNumber(int64_t(sink.Streams()[0]->Output().size()), header + 8);
    bsdiff::WriteNumber(int64_t(sink.Streams()[1]->Output().size()), header + 16);
    bsdiff::WriteNumber(newFile.size(), header + 24);
    bsdiff::WriteNumber(oldCopy.size(), header + 32);
    if (!patch.Write(header, sizeof header))
        ThrowZmrbhd("fwrite(%s): %s", patchPath.c_str(), std::strerror(errno));
    for (const CBz2StreamWriter* stream : sink.Streams()) {
        if (!patch.Write(stream->Output().data(), stream->Output().size()))
            ThrowZmrbhd("fwrite(%s): %s", patchPath.c_str(), std::strerror(errno));
    }
    if (!patch.Commit())
        ThrowZmrbhd("fclose: %s", std::strerror(errno));
}

}  // namespace

int bsdiffpatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath)
{
    try {
        MakePatch(oldPath, newPath, patchPath);
    } catch (const std::bad_alloc&) {
        ThrowZmrbhd("%s", std::strerror(ENOMEM));
    } catch (const std::system_error& e) {
        ThrowZmrbhd("%s", e.what());
    }
    return 0;
}
