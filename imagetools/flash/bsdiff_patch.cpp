#include "imagetools/flash/bsdiff_patch.h"

#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/bsdiff_core.h"
#include "imagetools/flash/bz2_stream_writer.h"
#include "imagetools/base/staged_file.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>
#include <cerrno>
#include <thread>
#include <cstring>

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
    }
    ThrowZmrbhd("%s :%s: %s", what, path.c_str(), std::strerror(errno));
}

void ReadInput(const std::string& path, bsdiff::CFileData& data)
{
    ThrowReadFailure(path, bsdiff::ReadWholeFile(path, data, true));
}

// The new file is read in order: mapped, and handed back page by page as
// the scan leaves it behind, so that a large pair never holds it whole.
void MapInput(const std::string& path, bsdiff::CMappedFile& data)
{
    ThrowReadFailure(path, bsdiff::MapWholeFile(path, data));
}

// The three compressed blocks. While the scan runs (and the suffix array
// takes most of the memory) only the control records are kept; the blocks
// are made from them, the old data and the new file once the array is gone,
// so the compressors' memory never adds to the array's. A pair with very
// many records switches to compressing during the scan, so that the records
// kept stay small.
class CPatchSink : public bsdiff::IPatchSink {
public:
    CPatchSink(const uint8_t* oldData, bsdiff::CMappedFile& newFile) : m_old(oldData), m_newFile(newFile) {}

    bool WantsBytes() const override { return m_streams != nullptr; }
    void NewDataDone(int64_t offset) override { ReleaseNew(offset); }
    void DiffBytes(const uint8_t* data, size_t n) override { m_streams->diff.Append(data, n); }
    void ExtraBytes(const uint8_t* data, size_t n) override { m_streams->extra.Append(data, n); }
    void Record(int64_t x, int64_t y, int64_t z) override
    {
        if (m_streams) {
            AppendRecord(x, y, z);
            return;
        }
        m_records.push_back({x, y, z});
        if (m_records.size() >= kMaxKept)
            StartStreaming();
    }

    // After the scan: makes whatever is still to make and ends the streams.
    void Finish()
    {
        if (!m_streams)
            StartStreaming();
        for (CBz2StreamWriter* stream : Streams()) {
            const int bzerr = stream->Finish();
            if (bzerr != 0)
                ThrowZmrbhd("BZ2_bzWrite, bz2err = %d", bzerr);
        }
    }
    std::array<CBz2StreamWriter*, 3> Streams() const
    {
        return {&m_streams->ctrl, &m_streams->diff, &m_streams->extra};
    }

private:
    struct Record3 {
        int64_t x;
        int64_t y;
        int64_t z;
    };
    struct Blocks {
        CBz2StreamWriter ctrl;
        CBz2StreamWriter diff;
        CBz2StreamWriter extra;
    };
    static constexpr size_t kMaxKept = size_t(1) << 17;  // 3 MiB of records
    static constexpr int64_t kReleaseStep = int64_t(1) << 18;

    void ReleaseNew(int64_t offset)
    {
        if (offset - m_released >= kReleaseStep) {
            m_newFile.Release(offset);
            m_released = offset;
        }
    }

    void AppendRecord(int64_t x, int64_t y, int64_t z)
    {
        uint8_t record[24];
        bsdiff::WriteNumber(x, record);
        bsdiff::WriteNumber(y, record + 8);
        bsdiff::WriteNumber(z, record + 16);
        m_streams->ctrl.Append(record, sizeof record);
    }

    // Starts the compressors and feeds them the records kept so far, with
    // their bytes made as the scan would have made them.
    void StartStreaming()
    {
        m_streams = std::make_unique<Blocks>();
        const uint8_t* newData = m_newFile.data();
        int64_t newPos = 0;
        int64_t oldPos = 0;
        m_released = 0;
        m_newFile.Rewind();
        const auto emitter = std::make_unique<bsdiff::CDiffEmitter>(*this);
        for (const Record3& r : m_records) {
            emitter->Emit(newData + newPos, m_old + oldPos, r.x);
            if (r.y > 0)
                ExtraBytes(newData + newPos + r.x, size_t(r.y));
            AppendRecord(r.x, r.y, r.z);
            newPos += r.x + r.y;
            oldPos += r.x + r.z;
            ReleaseNew(newPos);
        }
        m_records.clear();
        m_records.shrink_to_fit();
    }

    const uint8_t* m_old;
    bsdiff::CMappedFile& m_newFile;
    int64_t m_released = 0;
    std::vector<Record3> m_records;
    std::unique_ptr<Blocks> m_streams;
};

}  // namespace

int bsdiffpatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath)
{
    bsdiff::CFileData oldFile;
    ReadInput(oldPath, oldFile);
    bsdiff::CSuffixArray index;
    index.Build(oldFile.data(), oldFile.size);

    bsdiff::CMappedFile newFile;
    MapInput(newPath, newFile);

    CStagedFile patch;
    if (!patch.Open(patchPath))
        ThrowZmrbhd("Open failed %s: %s", patchPath.c_str(), std::strerror(errno));

    CPatchSink sink(oldFile.data(), newFile);
    bsdiff::Scan(oldFile.data(), oldFile.size, index, newFile.data(), newFile.size(), sink,
                 std::max(1u, std::min(std::thread::hardware_concurrency(), 16u)));
    index = bsdiff::CSuffixArray();
    sink.Finish();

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
    return 0;
}
