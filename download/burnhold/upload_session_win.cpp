/*
 * Runs one device's upload on its own thread: it reads areas of flash over the Orvlink session and
 * writes them to files in the program folder. The thread function drives UploadProcedure, which
 * for each area repeats the handshake, logs the request, fetches the bytes in chunks and closes
 * the exchange with Done. Neighbouring areas may be pieces of one file, so the open output is
 * carried from area to area and committed when the next area no longer continues it. A false
 * result from a step ends the upload, and the thread then reports the failure, closes the log and
 * the port, and gives up the device record.
 */
#include "download/burnhold/burn_rules.h"
#include "download/burnhold/download_engine_win.h"
#include "download/burnhold/engine_logs.h"
#include "download/linux/engine_rules.h"
#include "imagetools/base/definition_tables.h"
#include "imagetools/base/staged_file.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace burnhold_engine {

namespace {

// Size of the buffer UploadArea receives into. UploadAreaReady must refuse a target whose chunks
// would be larger, because the chunk loop does not compare the two itself.
constexpr uint32_t kUploadBufferSize = 16384;
constexpr uint64_t kSectorSize = 512;

std::string FlashSubTypeName(uint8_t subType)
{
    // Sub-types past the table's known range show its first entry.
    return FlashTypeName(subType >= 29 ? 0 : subType);
}

// Ten hex digits are a minimum width: 512 gives 0x0000000200, and a value that needs eleven digits
// is printed whole.
std::string Address64(uint64_t value)
{
    return Format("0x%010llX", static_cast<unsigned long long>(value));
}

}  // namespace

// The file of the pieces being read: staged under a temporary name and put
// in place only when its last piece has come, so an upload cut off midway
// leaves no short file where a whole one was expected, and an older file
// stays as it was.
struct CDownloadEngineWin::UploadOutput {
    CStagedFile file;
    // The resolved path, not the name in the area, so that two spellings that resolve alike count
    // as the same file when the next piece is compared with it.
    std::string path;
};

// ---- thread -------------------------------------------------------------------

void CDownloadEngineWin::ReportOldDriver(DeviceContextWin& device)
{
    // A device can fail before it has a session, so the pointer is tested before the flag.
    if (!device.session || !device.session->oldDriver)
        return;
    MessageBox("Error:Please update your Orvlink.sys to support Fast Download!!!!");
    LogText(device.log,
            "\nError:Please update your Orvlink.sys to support Fast Download!!!!, BHD exit to let user update "
            "driver\n");
    NotifyResult(&device, kNotifyAbort, " Orvlink is not match with Fast Download...", kResultAbnormalEnd);
}

// Must be called while the log is still open, since the closing lines go in first. The rename of a
// failed log waits until the file is closed, because Windows normally refuses to rename a file
// that is held open.
void CDownloadEngineWin::CloseSessionLog(DeviceContextWin& device, bool failed, const std::string& closingLines)
{
    LogText(device.log, closingLines);
    {
        // A removal message may be writing to the log at this moment.
        std::lock_guard<std::mutex> lock(m_deviceLogLock);
        // Both pointers are cleared under the lock along with the close, so whoever takes the lock
        // next finds null instead of a closed FILE.
        if (device.log) {
            std::fclose(device.log);
            device.log = nullptr;
        }
        if (device.session)
            device.session->log = nullptr;
    }
    if (failed)
        RenameFailedDeviceLog(device);
}

// Body of the device's thread. The engine must outlive it, as it is still used after FreeDevice,
// while the device must not be touched after that call.
void CDownloadEngineWin::BootLoaderUploadThread(CDownloadEngineWin& engine, DeviceContextWin& device)
{
    // One device reads the areas in single-device mode: a second one would
    // write the same output files.
    if (engine.singleDevice)
        engine.noMoreDevices = true;
    engine.DebugOutput("Enter BootLoaderIOThread\n");
    LogText(device.log, "\nEnter BootLoader Thread\n");
    engine.Notify(&device, kNotifyInitialization, "Initialization ");
    const bool ok = engine.UploadProcedure(device);
    if (ok) {
        engine.Notify(&device, kNotifyPassed, "BootLoader Upload Successfully", 100);
    }
    else {
        // These reports write to the device's log, so they have to come before CloseSessionLog.
        LogText(device.log, "\nAbnormal Termination in BootLoaderUploadThread\n");
        engine.ReportOldDriver(device);
        engine.NotifyResult(&device, kNotifyAbort, "Upload Failed...", kResultAbnormalEnd);
    }
    engine.CloseSessionLog(device, !ok, "\nBootLoader Upload Thread Completed!\n");
    engine.CloseWinUsbDevice(device);
    if (device.session)
        device.session->device = nullptr;
    // The running flag drops before the events are set, so a thread woken by doneEvent already
    // sees the device as stopped.
    device.threadRunning = false;
    device.exitEvent.Set();
    device.doneEvent.Set();
    // The events are members of the device, so a waiter gets half a second to return from them
    // before the record goes to FreeDevice.
    engine.GetClock().SleepMs(500);
    engine.FreeDevice(&device);
    engine.DebugOutput("BootLoaderLoader return\n");
}

// ---- session ------------------------------------------------------------------

bool CDownloadEngineWin::UploadProcedure(DeviceContextWin& device)
{
    // The session must exist by now; unlike ReportOldDriver, this method does not test it.
    COrvCommWin& session = *device.session;
    FILE* log = device.log;
    LogText(log, "Enter Upload Data\n");
    LogText(log, "\nBegin OpenUsbPort\n");
    Notify(&device, kNotifyWaitUpload, "Waiting for Uploading data...");
    LogText(log, customPreambleMode ? "\nCustomize Preamble Mode\n" : "\nOriginal Preamble Mode\n");
    FlushLog(log);
    device.startTime = GetClock().WallTime();

    if (!uploadAreas)
        return false;
    // Declared outside the loop so that a file can stay open across several areas. On an early
    // return it is destroyed without Commit.
    UploadOutput out;
    for (auto it = uploadAreas->begin(); it != uploadAreas->end(); ++it) {
        const UploadDataSpec& area = **it;
        OrvParameters parameters;
        // The handshake is repeated for every area, so the chunk limit below follows the buffer
        // size the target has just reported.
        if (!UploadAreaReady(device, parameters))
            return false;
        ShowUploadArea(device, area);
        if (!UploadArea(device, area, burn_rules::UploadChunkLimit(parameters.bufferSize), out))
            return false;
        LogF(log, "Finish saving upload data to file %s\n", area.OutputFile.c_str());
        Notify(&device, kNotifyMessage, Format("Finish to upload data to file %s", area.OutputFile.c_str()));
        // The file is complete once the next piece starts another one.
        const auto next = std::next(it);
        // The end test comes first because the other two dereference next. With pieces A
        // (FirstPiece 1), A (0), B (1), the commit happens after the second and the third.
        // UploadArea decides by the same two properties whether to go on with the open file, so
        // the two tests must stay in step.
        const bool fileEnds = next == uploadAreas->end() || (*next)->FirstPiece != 0 ||
                              UploadOutputPath(programFolder, (*next)->OutputFile) != out.path;
        if (fileEnds && !out.file.Commit()) {
            LogF(log, "Can't write file: %s\n", area.OutputFile.c_str());
            return false;
        }
        session.Done();
    }
    Notify(&device, kNotifyMessage, "Upload procedure finished");
    LogText(log, "Upload procedure finished\n");
    Notify(&device, kNotifyMessage, "Begin to disconnect ");
    LogText(log, "\nBegin to disconnect\n");
    OrvStatus reply;
    reply.raw[3] = 1;
    session.Disconnect(reply);
    Notify(&device, kNotifyMessage, "Finish disconnect ");
    // Cleared here on success; the thread function clears it again for the paths that returned
    // early.
    session.device = nullptr;
    FlushLog(log);
    return true;
}

// Preamble, protocol version and parameters of one area. A boot loader not
// ready yet is asked again after a pause, a bounded number of times.
bool CDownloadEngineWin::UploadAreaReady(DeviceContextWin& device, OrvParameters& parameters)
{
    COrvCommWin& session = *device.session;
    // Created per call, so each area starts with a fresh count of tries.
    burn_rules::AreaRestart restart(GetClock());
    for (;;) {
        OrvStatus reply;
        // A retry starts over from the preamble. A failed preamble or version request is final and
        // is not retried.
        if (!session.SendPreamble(reply, customPreambleMode))
            return false;
        OrvProtocolVersion version;
        if (!session.GetProtocolVersion(version)) {
            std::printf("GetProtocolVersion failed in upload data!");
            return false;
        }
        // Parameters are requested only once the version counts as ready; a failed request for
        // them is treated like a target that is not ready.
        if (!burn_rules::ProtocolVersionNotReady(version.major, version.minor, version.build) &&
            session.GetParameters(parameters))
            break;
        if (!restart.TryAgain()) {
            LogF(device.log, "\nTarget not ready for upload after %u tries\n", restart.Tries());
            return false;
        }
    }
    // A chunk is the buffer less its 6-byte reply header, and must fit the
    // 16384-byte data buffer: a buffer of 6 bytes or less would never move
    // a byte, a larger one would overrun.
    if (!burn_rules::UploadBufferSizeFits(parameters.bufferSize)) {
        // A reported size of 6 would give chunks of 0 bytes, and UploadArea's loop would never
        // end; 16391 would give 16385, one byte more than the buffer holds.
        LogF(device.log, "\nUpload buffer size %u of target is out of range\n", parameters.bufferSize);
        return false;
    }
    return true;
}

// Writes to the log only. For eMMC an offset of 2048 sectors is shown as byte address
// 0x0000100000, while DataSize is already in bytes and is not scaled.
void CDownloadEngineWin::ShowUploadArea(DeviceContextWin& device, const UploadDataSpec& area)
{
    FILE* log = device.log;
    // eMMC offsets count 512-byte sectors; the wire keeps them as they are.
    const uint64_t address = flashType == 1 ? uint64_t(area.Offset) * kSectorSize : area.Offset;
    LogText(log, "\n*****************Uploading****************\n");
    LogF(log, "Flash SubType: %s\n", FlashSubTypeName(area.SubType).c_str());
    LogF(log, "Flash Partition: %d\n", area.Partition);
    LogF(log, "Flash Offset Addr: %s\n", Address64(address).c_str());
    LogF(log, "Dump DataSize: %s\n", Address64(area.DataSize).c_str());
    LogF(log, "ResetUE: %d\n", area.ResetUE);
    LogF(log, "ResetTimeDelay: %d\n", area.ResetTimeDelay);
    LogF(log, "Output File: %s\n", area.OutputFile.c_str());
    LogF(log, "Comparison File: %s\n", area.SecondFile.c_str());
    FlushLog(log);
}

// UploadDataHeader, then the area's bytes chunk by chunk into its file.
bool CDownloadEngineWin::UploadArea(DeviceContextWin& device, const UploadDataSpec& area, uint32_t chunkLimit,
                                    UploadOutput& out)
{
    COrvCommWin& session = *device.session;
    FILE* log = device.log;
    const char* path = area.OutputFile.c_str();
    // A relative name lies in the program folder, never in the folder the
    // program was started from.
    const std::string target = UploadOutputPath(programFolder, area.OutputFile);
    // A later piece goes on in the open stream only if it resolves to the same path. Otherwise the
    // earlier file has already been committed by UploadProcedure, and out can be reused.
    const bool continues = area.FirstPiece == 0 && out.file.Stream() && target == out.path;
    if (!continues) {
        out.path = target;
        const bool opened = area.FirstPiece != 0 ? out.file.Open(out.path) : out.file.OpenAppending(out.path);
        if (!opened) {
            LogF(log, "Can't open file: %s\n", path);
            return false;
        }
    }
    const bool emmc = flashType == 1;
    // Widened before the multiplication: sector 0x800000 is byte 0x100000000, which no longer fits
    // 32 bits.
    const uint64_t from = emmc ? uint64_t(area.Offset) * kSectorSize : area.Offset;
    const uint64_t to = from + area.DataSize;
    const std::string begin =
        emmc ? Format("Begin to upload data from %s to %s to file %s", Address64(from).c_str(), Address64(to).c_str(),
                      path)
             : Format("Begin to upload data from 0x%x to 0x%x to file %s", area.Offset, area.Offset + area.DataSize,
                      path);
    LogText(log, begin);
    Notify(&device, kNotifyMessage, begin);

    // Held in a local so that the bytes behind data() stay valid during the call. The header must
    // be accepted before the first chunk is requested.
    const auto wire = area.WirePart();
    if (!session.UploadDataHeader(wire.data())) {
        LogText(log, "Upload Failed!\n");
        return false;
    }
    // This total, not DataSize, drives the loop and the percentage, because page size and spare
    // area enter into it.
    const uint64_t total = burn_rules::UploadTotalBytes(area.DataSize, uint32_t(pageSize), area.UploadWithSpareArea);
    LogF(log, "\n All Bytes to upload is %d\n", int(total));
    const bool spare = area.UploadWithSpareArea == 1;
    const char* what = spare ? "with Spare Area " : "";
    const std::string uploading =
        emmc ? Format("\nUploading data %sfrom %s to %s to file %s\n", what, Address64(from).c_str(),
                      Address64(to).c_str(), path)
             : Format("\nUploading data %sfrom 0x%x to 0x%x to file %s\n", what, area.Offset,
                      area.Offset + area.DataSize, path);
    Notify(&device, kNotifyMessage, uploading);
    LogText(log, uploading);

    // With nothrow, exhausted memory shows up as a null pointer and fails the upload instead of
    // throwing out of the thread.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kUploadBufferSize]);
    if (!buffer) {
        std::printf("Malloc memory failed in upload data!");
        return false;
    }
    uint64_t done = 0, remaining = total;
    while (remaining != 0) {
        // For a total of 10000 and a limit of 4096 the chunks are 4096, 4096 and 1808 bytes. Since
        // n never exceeds remaining, the subtraction below ends exactly at 0.
        const uint32_t n = uint32_t(std::min<uint64_t>(remaining, chunkLimit));
        // Cleared for each chunk, so bytes that a reply leaves unfilled are zeros and not data of
        // the previous chunk.
        std::memset(buffer.get(), 0, kUploadBufferSize);
        OrvStatus reply;
        if (!session.UploadData(reply, buffer.get(), n)) {
            LogText(log, "  Error: Upload Failed!\n");
            // A reply with data carries an error code right after its 6-byte header, low byte
            // first; without data there is no code to report.
            if (reply.Len() != 0) {
                const uint32_t code = OrvGetLe32(reply.raw + 6);
                LogText(log, "\nAbort in upload data because of MESSAGE ERRORCODE \n");
                NotifyDeviceError(&device, "Upload data Error", int32_t(code));
                LogF(log, " ERROR CODE: %X\n", code);
            }
            return false;
        }
        // Written before the progress is counted, so the percentage covers bytes already handed to
        // the file.
        if (!out.file.Write(buffer.get(), n)) {
            LogF(log, "Can't write file: %s\n", path);
            return false;
        }
        done += n;
        Notify(&device, kNotifyUploading, "Uploading", int32_t(burn_rules::Percent(done, total)));
        remaining -= n;
    }
    return true;
}

}  // namespace burnhold_engine
