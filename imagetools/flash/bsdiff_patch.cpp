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

void ReadInput(const std::string& path, bsdiff::CFileData& data)
{
    ThrowReadFailure(path, bsdiff::ReadWholeFile(path, data, true));
}

std::string FolderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

// The three compressed blocks. While the scan runs (and the suffix array
// takes most of the memory) only the control records are kept: the first
// few in memory, the rest in a scratch file beside the patch. The blocks are
// made from them, the old data and the new file once the array is gone, so
// the compressors' memory never adds to the array's.
class CPatchSink : public bsdiff::IPatchSink {
public:
    CPatchSink(const uint8_t* oldData, bsdiff::CMappedFile& newFile, std::string scratchFolder)
        : m_old(oldData), m_newFile(newFile), m_scratchFolder(std::move(scratchFolder))
    {
        m_records.reserve(kMaxKept);
    }

    bool WantsBytes() const override { return false; }
    void NewDataDone(int64_t offset) override { ReleaseNew(offset); }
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
    // bzip2 blocks compressed at once.
    void Finish(unsigned workers)
    {
        m_blocks = std::make_unique<Blocks>(workers);
        m_released = 0;
        m_newFile.Rewind();
        Replay replay{std::make_unique<bsdiff::CDiffEmitter>(*this)};
        if (m_spill.IsOpen()) {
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
        for (CBz2StreamWriter* stream : Streams()) {
            const int bzerr = stream->Finish();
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
    struct Replay {
        std::unique_ptr<bsdiff::CDiffEmitter> emitter;
        int64_t newPos = 0;
        int64_t oldPos = 0;
    };
    // 192 KiB of records in memory; a pair differing in more places spills.
    static constexpr size_t kMaxKept = size_t(1) << 13;
    static constexpr int64_t kReleaseStep = int64_t(1) << 18;

    void ReleaseNew(int64_t offset)
    {
        if (offset - m_released >= kReleaseStep) {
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

    // Feeds the blocks the records with their bytes, made as the scan
    // would have made them.
    void ReplayRecords(Replay& replay, const Record3* records, size_t n)
    {
        const uint8_t* newData = m_newFile.data();
        for (size_t i = 0; i < n; ++i) {
            const Record3& r = records[i];
            replay.emitter->Emit(newData + replay.newPos, m_old + replay.oldPos, r.x);
            if (r.y > 0)
                ExtraBytes(newData + replay.newPos + r.x, size_t(r.y));
            uint8_t record[24];
            bsdiff::WriteNumber(r.x, record);
            bsdiff::WriteNumber(r.y, record + 8);
            bsdiff::WriteNumber(r.z, record + 16);
            m_blocks->ctrl.Append(record, sizeof record);
            replay.newPos += r.x + r.y;
            replay.oldPos += r.x + r.z;
            ReleaseNew(replay.newPos);
        }
    }

    const uint8_t* m_old;
    bsdiff::CMappedFile& m_newFile;
    const std::string m_scratchFolder;
    int64_t m_released = 0;
    std::vector<Record3> m_records;
    bsdiff::CScratchFile m_spill;
    std::unique_ptr<Blocks> m_blocks;
};

void MakePatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath)
{
    bsdiff::CFileData oldFile;
    ReadInput(oldPath, oldFile);
    bsdiff::CSuffixArray index;
    index.Build(oldFile.data(), oldFile.size);

    // The new file is copied before anything is written: what the scan
    // reads cannot change under it any more.
    const std::string folder = FolderOf(patchPath);
    bsdiff::CMappedFile newFile;
    const bsdiff::ReadStatus copied = bsdiff::CopyWholeFile(newPath, folder, newFile);
    if (copied == bsdiff::ReadStatus::kScratch)
        ThrowZmrbhd("Open failed %s: %s", patchPath.c_str(), std::strerror(errno));
    ThrowReadFailure(newPath, copied);

    CStagedFile patch;
    if (!patch.Open(patchPath))
        ThrowZmrbhd("Open failed %s: %s", patchPath.c_str(), std::strerror(errno));

    CPatchSink sink(oldFile.data(), newFile, folder);
    const unsigned cores = std::min(bsdiff::UsableCores(), 16u);
    bsdiff::Scan(oldFile.data(), oldFile.size, index, newFile.data(), newFile.size(), sink, cores);
    // The compressors may take what the suffix array took (about 7.6 MB
    // each), so the peak stays that of the sort.
    const int64_t arrayBytes = index.MemoryBytes();
    index = bsdiff::CSuffixArray();
    const int64_t kCompressorBytes = int64_t(8) << 20;
    sink.Finish(unsigned(std::clamp<int64_t>(arrayBytes / kCompressorBytes, 1, cores)));

    uint8_t header[40];
    std::memcpy(header, "BSDIFF40", 8);
    bsdiff::WriteNumber(int64_t(sink.Streams()[0]->Output().size()), header + 8);
    bsdiff::WriteNumber(int64_t(sink.Streams()[1]->Output().size()), header + 16);
    bsdiff::WriteNumber(newFile.size(), header + 24);
    bsdiff::WriteNumber(oldFile.size, header + 32);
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
