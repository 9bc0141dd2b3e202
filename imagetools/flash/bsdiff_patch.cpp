#include "imagetools/flash/bsdiff_patch.h"

#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/bsdiff_core.h"
#include "imagetools/flash/bz2_stream_writer.h"
#include "imagetools/flash/staged_file.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <cstring>

namespace {

void ReadInput(const std::string& path, bsdiff::CFileData& data)
{
    const char* what = nullptr;
    switch (bsdiff::ReadWholeFile(path, data)) {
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

// Compresses the three blocks on their own threads while the scan goes on.
class CCompressingSink : public bsdiff::IPatchSink {
public:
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
};

}  // namespace

int bsdiffpatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath)
{
    bsdiff::CFileData oldFile;
    ReadInput(oldPath, oldFile);
    bsdiff::CSuffixArray index;
    index.Build(oldFile.data(), oldFile.size);

    bsdiff::CFileData newFile;
    ReadInput(newPath, newFile);

    CStagedFile patch;
    if (!patch.Open(patchPath))
        ThrowZmrbhd("Open failed %s: %s", patchPath.c_str(), std::strerror(errno));

    CCompressingSink sink;
    bsdiff::Scan(oldFile.data(), oldFile.size, index, newFile.data(), newFile.size, sink,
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
    bsdiff::WriteNumber(newFile.size, header + 24);
    bsdiff::WriteNumber(oldFile.size, header + 32);
    if (!patch.Write(header, sizeof header))
        ThrowZmrbhd("fwrite(%s): %s", patchPath.c_str(), std::strerror(errno));
    for (const CBz2StreamWriter* stream : {&sink.m_ctrl, &sink.m_diff, &sink.m_extra}) {
        if (!patch.Write(stream->Output().data(), stream->Output().size()))
            ThrowZmrbhd("BZ2_bzWrite, bz2err = %d", -6 /* BZ_IO_ERROR */);
    }
    if (!patch.Commit())
        ThrowZmrbhd("fclose: %s", std::strerror(errno));
    return 0;
}
