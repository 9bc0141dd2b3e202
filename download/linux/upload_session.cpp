#include "download/linux/download_engine.h"
#include "download/linux/engine_common.h"
#include "download/linux/engine_rules.h"

#include "imagetools/base/file_utils.h"
#include "imagetools/base/staged_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

using namespace engine_detail;

// ---- Upload session ---------------------------------------------------------

bool CDownloadEngine::prepareDumpFlashParam(InstanceParam* param) {
    std::printf("Prepare UpLoadDataSpecList for dump flash\n");
    if (param->UploadAreas.empty()) {
        std::printf(" Upload area list is NULL");
        return false;
    }
    m_uploadAreas.clear();
    for (const auto& area : param->UploadAreas) m_uploadAreas.push_back(*area);
    return true;
}

// One session with an upload device, its areas as the steps below: the
// device's file of each area is staged and renamed into place only when the
// area's last piece has come, so a cut-off upload never leaves a short file
// where a whole one was, and two devices reading the same areas never mix
// their pieces.
bool CDownloadEngine::UploadProcedure(DeviceContext& device) {
    COrvComm& s = *device.session;
    FILE* log = device.log;
    if (!StartUpload(device)) return false;
    CStagedFile out;
    std::string outPath;
    size_t areaIndex = 0;
    for (auto it = m_uploadAreas.begin(); it != m_uploadAreas.end(); ++it) {
        const UploadDataSpec& area = *it;
        ++areaIndex;
        OrvParameters parameters;
        if (!AskUploadParameters(device, parameters)) return false;
        ShowUploadArea(device, area);
        if (!OpenUploadFile(device, area, out, outPath)) return false;
        if (!UploadAreaData(device, area, parameters, out)) return false;
        std::printf("Finish to upload data to file %s\n", area.OutputFile.c_str());
        LogTo(log, "Finish saving upload data file %s!\n", area.OutputFile.c_str());
        Flush(log);
        const auto next = std::next(it);
        const bool fileEnds = next == m_uploadAreas.end() || next->FirstPiece != 0 ||
                              UploadOutputPath(m_programFolder, next->OutputFile) != outPath;
        if (fileEnds && !out.Commit()) {
            LogTo(log, "Can't write file: %s\n", area.OutputFile.c_str());
            return false;
        }
        // A refused Done is as much a failed Done: the target did not
        // finish this area.
        if (!s.Done() || s.DoneRefused()) {
            std::printf("Done CMD failed in Upload\n");
            // Areas left unread are a failed upload.
            if (areaIndex < m_uploadAreas.size()) return false;
            break;
        }
    }
    LogTo(log, "Upload procedure finished\n");
    Flush(log);
    std::printf("Upload procedure finished\n");
    OrvStatus reply;
    reply.raw[3] = 1;
    s.Disconnect(reply);
    return true;
}

bool CDownloadEngine::StartUpload(DeviceContext& device) {
    COrvComm& s = *device.session;
    FILE* log = device.log;
    if (device.exit || s.GetExit()) {
        std::printf("Thread is to be exit");
        return false;
    }
    Status(*this, device, "Enter into UploadDataFromTarget.....", "");
    s.FastDownload(true, true);
    LogTo(log, "Enter Upload Data\n");
    s.SetPacketSize(0x4000);
    LogTo(log, "\nBegin OpenUsbPort\n");
    Flush(log);
    if (!s.OpenUsbPort()) {
        Status(*this, device, "Can not open USB.....", "");
        return false;
    }
    s.SetPortKind(0);
    device.message = "Waiting for Uploading data...";
    device.kind = kNotifyMessage;
    Report(device);
    std::printf("\nOriginal Preamble Mode\n");
    return true;
}

// Preamble and protocol version until the target is ready, then its
// parameters.
bool CDownloadEngine::AskUploadParameters(DeviceContext& device, OrvParameters& parameters) {
    COrvComm& s = *device.session;
    FILE* log = device.log;
    OrvProtocolVersion version;
    for (;;) {
        if (!s.SendPreamble(false)) return false;
        if (!s.GetProtocolVersion(&version)) {
            LogTo(log, "GetProtocolVersion failed.....\n");
            std::printf("GetProtocolVersion failed.....\n");
            return false;
        }
        if (version.major != 0 && version.minor != 0 && int16_t(version.build) >= 0) break;
        if (device.exit || s.GetExit()) return false;
    }
    if (!s.GetParameters(parameters)) {
        LogTo(log, "GetParameters failed.....\n");
        std::printf("GetParameters failed.....\n");
        return false;
    }
    return true;
}

void CDownloadEngine::ShowUploadArea(DeviceContext& device, const UploadDataSpec& area) {
    FILE* log = device.log;
    const uint32_t shownOffset = m_flashType == 1 ? area.Offset * 512 : area.Offset;
    std::printf("\n\nUploading:\nType: %d\nSubType: %d\nPartition: %d\nOffset: %d\nDataSize: %d\n"
                "Upload Save file name is: %s\nResetUE: %d\nResetTimeDelay: %d\n\n\n",
                area.Type, area.SubType, area.Partition, int(shownOffset), int(area.DataSize),
                area.OutputFile.c_str(), area.ResetUE, area.ResetTimeDelay);
    LogTo(log, "Uploading:\nType: %d\nSubType: %d\nPartition: %d\nOffset: %d\nDataSize: %d\nResetUE: %d\n"
               "ResetTimeDelay: %d\n",
          area.Type, area.SubType, area.Partition, int(shownOffset), int(area.DataSize), area.ResetUE,
          area.ResetTimeDelay);
    Flush(log);
}

// The staged file a piece goes to: a new one for a first piece, the open
// one for the next piece of the same file, or a new one holding the
// file's present contents for a piece that appends to an existing file.
bool CDownloadEngine::OpenUploadFile(DeviceContext& device, const UploadDataSpec& area, CStagedFile& out,
                                     std::string& outPath) {
    FILE* log = device.log;
    LogTo(log, "Output File: %s\n", area.OutputFile.c_str());
    const std::string path = UploadOutputPath(m_programFolder, area.OutputFile);
    const bool continues = area.FirstPiece == 0 && out.Stream() && path == outPath;
    if (!continues) {
        outPath = path;
        if (!(area.FirstPiece == 0 ? out.OpenAppending(path) : out.Open(path))) {
            out.Discard();
            LogTo(log, "Can't open file: %s\n", area.OutputFile.c_str());
            return false;
        }
    }
    LogTo(log, "Comparison File: %s\n", area.SecondFile.c_str());
    return true;
}

// UploadDataHeader, then the area's bytes chunk by chunk into the file.
bool CDownloadEngine::UploadAreaData(DeviceContext& device, const UploadDataSpec& area,
                                     const OrvParameters& parameters, CStagedFile& out) {
    COrvComm& s = *device.session;
    FILE* log = device.log;
    const uint32_t from = area.Offset * 512;
    LogTo(log, "Begin to upload data from 0x%x to 0x%x to file %s", from, from + area.DataSize,
          area.OutputFile.c_str());
    const auto wire = area.WirePart();
    if (!s.UploadDataHeader(wire.data())) {
        LogTo(log, "UploadDataheader Failed!\n");
        std::printf("UploadDataheader Failed!\n");
        return false;
    }
    uint64_t toUpload = area.DataSize;
    if (m_pageSize != 0 && area.UploadWithSpareArea == 1)
        toUpload += uint64_t(area.DataSize / m_pageSize) * (m_pageSize / 32);
    LogTo(log, "\n All Bytes to upload is %d\n", int(toUpload));
    std::printf(area.UploadWithSpareArea == 1 ? "\nUploading data with Spare Area from 0x%x to 0x%x to file %s\n"
                                              : "\nUploading data from 0x%x to 0x%x to file %s\n",
                from, from + area.DataSize, area.OutputFile.c_str());
    // A buffer with no room past its header could never move a byte.
    if (parameters.bufferSize <= 6) {
        LogTo(log, "\nTarget buffer size %u leaves no room for data\n", parameters.bufferSize);
        return false;
    }
    std::vector<uint8_t> chunk;
    uint64_t remaining = toUpload, uploaded = 0;
    while (remaining > 0) {
        const uint32_t n = uint32_t(std::min<uint64_t>(remaining, parameters.bufferSize - 6));
        chunk.assign(n, 0);
        OrvStatus reply;
        if (!s.UploadData(chunk.data(), n, reply)) {
            std::printf("Error: Upload Failed!\n");
            if (reply.Len() != 0) {
                LogTo(log, "\nAbort in upload data because of MESSAGE ERRORCODE \n");
                std::printf(" ERROR CODE: %X\n", Le32(reply.raw + 6));
            }
            return false;
        }
        if (!out.Write(chunk.data(), n)) {
            LogTo(log, "Can't write file: %s\n", area.OutputFile.c_str());
            return false;
        }
        uploaded += n;
        std::printf("Uploading file percentage is:%d\r", int(Percent(uploaded, toUpload)));
        remaining -= n;
    }
    return true;
}
