#include "imagetools/flash/bsdiff_patch.h"

#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/bsdiff_core.h"
#include "imagetools/flash/bz2_stream_writer.h"
#include "imagetools/base/staged_file.h"

#include <algorithm>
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

// Compresses the three blocks on their own threads while the scan goes on.
class CCompressingSink : public bsdiff::IPatchSink {
public:
    explicit CCompressingSink(bsdiff::CMappedFile& newFile) : m_newFile(newFile) {}
    void NewDataDone(int64_t offset) override
    {
        if (offset - m_released >= kReleaseStep) {
            m_newFile.Release(offset);
            m_released = offset;
        }
    }
    void DiffBytes(const uint8_t* data, size_t n) override { m_diff.Append(data, n); }
    void ExtraBytes(const uint8_t* data, size_t n) override { m_extra.Append(data, n); }
    void Record(int64_t x, int64_t y, int64_t z) override
    {
        uint8_t record[24];
        bsdiff::WriteNumber(x, record);
        bsdiff::WriteNumber(y, record + 8);
        bsdiff::WriteNumber(z, record + 16);
        m_ctrl.Append(record, sizeof record);
    }
    CBz2StreamWriter m_ctrl;
    CBz2StreamWriter m_diff;
    CBz2StreamWriter m_extra;

private:
    static constexpr int64_t kReleaseStep = int64_t(1) << 20;
    bsdiff::CMappedFile& m_newFile;
    int64_t m_released = 0;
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

    CCompressingSink sink(newFile);
    bsdiff::Scan(oldFile.data(), oldFile.size, index, newFile.data(), newFile.size(), sink,
                 std::max(1u, std::min(std::thread::hardware_concurrency(), 16u)));
    for (CBz2StreamWriter* stream : {&sink.m_ctrl, &sink.m_diff, &sink.m_extra}) {
        const int bzerr = stream->Finish();
        if (bzerr != 0)
            ThrowZmrbhd("BZ2_bzWrite, bz2err = %d", bzerr);
    }

    uint8_t header[40];
    std::memcpy(header, "BSDIFF40", 8);
    bsdiff::WriteNumber(int64_t(sink.m_ctrl.Output().size()), header + 8);
    bsdiff::WriteNumber(int64_t(sink.m_diff.Output().size()), header + 16);
    bsdiff::WriteNumber(newFile.size(), header + 24);
    bsdiff::WriteNumber(oldFile.size, header + 32);
    if (!patch.Write(header, sizeof header))
        ThrowZmrbhd("fwrite(%s): %s", patchPath.c_str(), std::strerror(errno));
    for (const CBz2StreamWriter* stream : {&sink.m_ctrl, &sink.m_diff, &sink.m_extra}) {
        if (!patch.Write(stream->Output().data(), stream->Output().size()))
            ThrowZmrbhd("fwrite(%s): %s", patchPath.c_str(), std::strerror(errno));
    }
    if (!patch.Commit())
        ThrowZmrbhd("fclose: %s", std::strerror(errno));
    return 0;
}
