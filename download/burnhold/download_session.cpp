/*
 * Runs the whole download conversation with one connected device, on that device's own thread.
 * OrvlinkDownload walks the image list; for each position DownloadImage lets the device name the
 * image it wants, agrees a size with it and sends the bytes, either as packages through the fast
 * pipe or as chunks. For a boot loader, BurnWait then polls until the image is in flash before the
 * next one starts. The steps share the device's session, its log and the running byte count behind
 * the percentage. The first exchange must already be open when OrvlinkDownload is called; later
 * ones are reopened here.
 */
#include "download/burnhold/burn_rules.h"
#include "download/burnhold/device_threads.h"
#include "download/burnhold/engine_logs.h"
#include "download/linux/engine_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace burnhold_engine {

namespace {

// Only these two image ids make DownloadImage ask for the bad block report before sending.
constexpr uint32_t kFbfd = 0x46424644;
constexpr uint32_t kFbf0 = 0x46424630;

int32_t Percent(uint64_t part, uint64_t whole)
{
    return int32_t(burn_rules::Percent(part, whole));
}

// Fast download's packages go out as Data commands of the device's session;
// the last one's reply is read.
class SessionSender final : public FastDownloadSender {
public:
    // Holds the session by reference, so a sender must not outlive the session it was made from.
    explicit SessionSender(COrvCommWin& session) : m_session(session) {}
    bool SendData(const uint8_t* data, uint32_t length, bool last) override
    {
        // The flag has to be up before the Data command it applies to. It stays up after the last
        // package and is taken down by DownloadImage after Done, or by SendPackages when the
        // transfer fails.
        if (last)
            m_session.lastChunkAck = true;
        return m_session.Data(length, data);
    }

private:
    COrvCommWin& m_session;
};

}  // namespace

// The first entry with the id wins if the list holds duplicates. Without a match the function
// gives false and leaves name as the caller passed it.
bool FindImageFileById(uint32_t id, const ImageSet& list, std::string& name)
{
    for (const ImageEntry& entry : list.entries) {
        if (entry.id == id) {
            name = entry.name;
            return true;
        }
    }
    return false;
}

// Adds up the same per-image size that DownloadImage later sends and adds to its running count.
// Both must keep using ImageSendSize on the stored size and id, or the percentage would no longer
// end where the list ends.
uint64_t CDownloadEngineWin::ImageListSize(const ImageSet& list) const
{
    uint64_t total = 0;
    for (const ImageEntry& entry : list.entries)
        total += burn_rules::ImageSendSize(StoredImageSize(binFile, entry.name), entry.id);
    return total;
}

// The result separates two kinds of failure. A failed image transfer, an abort or a negative burn
// outcome returns at once, without the CRC report or the Disconnect. A burn outcome of 0 only
// turns the result false: the remaining images are still sent and the device is still
// disconnected.
bool CDownloadEngineWin::OrvlinkDownload(DeviceContextWin& device, const ImageSet* list)
{
    FILE* log = device.log;
    COrvCommWin& session = *device.session;
    LogText(log, "Enter OrvlinkDownload\n");
    bool result = true;
    if (eraseAll)
        LogText(log, "Erase all flag is set FBF file\n");
    if (resetBbt)
        LogText(log, "Reset flag is set in FBF file\n");
    if (eraseOnly)
        LogText(log, "Erase all flag is set in FBF file\n");
    if (badBlockReport)
        LogText(log, "Flash bad block report is enabled in FBF file\n");
    if (crcReport)
        LogText(log, "Image Crc report is enabled in FBF file\n");
    // Without a list only log lines have been written so far; no record has been delivered and no
    // command sent.
    if (!list)
        return false;
    const uint64_t total = ImageListSize(*list);
    Notify(&device, kNotifyDownloading, "Start Image Downloading...");
    LogText(log, customPreambleMode ? "\nCustomize Preamble Mode\n" : "\nOriginal Preamble Mode\n");
    {
        const std::time_t now = m_env.clock->WallTime();
        std::tm t{};
        gmtime_r(&now, &t);
        // Minus one lets mktime work out for itself whether daylight saving applies.
        t.tm_isdst = -1;
        // mktime reads the time zone anew on every call; the device threads
        // take turns so that no two read it at once.
        static std::mutex zoneLock;
        std::lock_guard<std::mutex> lock(zoneLock);
        // A clock that gives a year before 1900 yields 0 as the start time.
        device.startTime = t.tm_year < 0 ? 0 : int64_t(std::mktime(&t));
    }
    uint64_t sent = 0;
    for (size_t i = 0; i < list->entries.size(); ++i) {
        // A stop request is looked at between images here, and again inside DownloadImage and
        // BurnWait.
        if (device.exitEvent.IsSet()) {
            LogText(log, "\nAbort in OrvlinkDownload\n");
            return false;
        }
        if (!DownloadImage(device, i, *list, total, sent)) {
            LogText(log, "\nDownloadImage failed...\n");
            if (session.oldDriver)
                LogText(log, "\nOld Orvlink driver ,Not support fast download\n");
            NotifyResult(&device, kNotifyMessage, "DownloadImage failed...", kResultOther);
            return false;
        }
        // Only a boot loader is waited for, and not after the image at position 0. With three
        // entries, BurnWait runs for positions 1 and 2, which is why its checks for position 1
        // mean the first burn of the download.
        if (i > 0 && device.deviceType == kDeviceBootLoader) {
            int outcome = BurnWait(device, i, list->entries[i]);
            if (outcome < 0)
                return false;
            if (outcome == 0)
                result = false;
        }
    }
    // A failed CRC query is reported and logged but does not change the result, because the images
    // have already been sent by then.
    if (crcReport && !eraseOnly) {
        Notify(&device, kNotifyMessage, "Getting ImageCrc...");
        LogText(log, "\nGetting ImageCrc...\n");
        OrvStatus reply;
        if (!session.GetImageCrc(reply)) {
            NotifyResult(&device, kNotifyMessage, " GetImageCrc failed", kResultStepFailed);
            LogText(log, "Error:  GetImageCrc failed!\n");
        }
    }
    Notify(&device, kNotifyMessage, "Begin to disconnect ");
    LogText(log, "\nBegin to disconnect\n");
    OrvStatus reply;
    session.Disconnect(reply);
    Notify(&device, kNotifyMessage, "Finish disconnect ");
    LogText(log, "\nFinish to disconnect\n");
    return result;
}

// The index only tells whether the exchange must be reopened; the image itself is the one whose id
// SelectImage brings back. The order is fixed by the dialogue: select, verify, data header, data,
// Done. The count in sent grows only after Done is accepted, so a failed image never adds to it.
bool CDownloadEngineWin::DownloadImage(DeviceContextWin& device, size_t i, const ImageSet& list, uint64_t total,
                                       uint64_t& sent)
{
    FILE* log = device.log;
    COrvCommWin& session = *device.session;
    if (device.exitEvent.IsSet()) {
        LogText(log, "Error: Abort in Download image!\n");
        return false;
    }
    LogText(log, "\nBegin DownloadImage: \n");
    OrvStatus area;
    // The first image's exchange was opened by the boot-type question.
    if (i > 0 && !ReopenImageExchange(device, area))
        return false;
    uint32_t id = 0;
    if (!session.SelectImage(id))
        return StepFailed(device, " SelectImage failed", kResultStepFailed, "Error:SelectImage failed!\n");
    std::string name;
    const bool found = FindImageFileById(id, list, name);
    // The lookup's answer is passed inverted: true tells the session that the list has no image
    // with the id the device asked for.
    if (!session.VerifyImage(!found))
        return StepFailed(device, " Verify image failed", kResultStepFailed, "Error:VerifyImage failed!\n");
    // Cut to 1023 characters so that the text and its terminator fit the 1024-byte message field
    // of a record, however long the image name is.
    const std::string downloading = Format("\nDownLoading file: %s\n", name.c_str()).substr(0, 1023);
    Notify(&device, kNotifyMessage, downloading);
    LogF(log, "\n%s\n", downloading.c_str());

    // The device's own reader on the image: the normal download reads it
    // here, fast download hands it to its reader thread.
    ImageTransfer image;
    image.name = name;
    image.source = OpenImageSource(binFile, name, id);
    if (!image.source)
        return StepFailed(device, "Error:Read file failed!", kResultOther, "Error:Read file failed!\n");
    image.size = burn_rules::ImageSendSize(StoredImageSize(binFile, name), id);
    image.sent = sent;
    image.total = total;
    // Set for a boot ROM of platform type 14 only: it gets 150 ms after the first data header and
    // 80 ms after each later one in SendChunks.
    image.pausing = platformType == 14 && device.deviceType == kDeviceBootRom;

    // A rate over the limit ends the whole download, since OrvlinkDownload stops at the first
    // image that fails. This happens before the data header, so none of the image's bytes have
    // gone out.
    if ((id == kFbfd || id == kFbf0) && badBlockReport && !eraseOnly && BadBlocksOutOfRange(device, area))
        return false;

    const bool askFast = device.deviceType == kDeviceBootLoader || platformType == 13 || platformType == 14 ||
                         platformType == 17 || platformType == 18;
    // The header carries a 32-bit length. Without the size check, an image of 4294967312 bytes
    // would be announced as 16.
    if (image.size > UINT32_MAX || !session.DataHeader(uint32_t(image.size), area, askFast)) {
        LogText(log, "\nData header CMD failed\n");
        return false;
    }
    if (image.pausing)
        m_env.clock->SleepMs(150);
    // Asking for fast download does not settle it: the device's reply to the header picks the
    // path, anew for each image, and the session is told before any data goes out.
    const bool fast = DataHeaderFastGranted(area);
    if (fast)
        LogText(log, "\n*******NOTE:: Fast Download is NOW activated!\n");
    session.fastDownload = fast;
    // An image stored as its id alone has nothing to send, whatever the
    // device grants for it.
    if (image.size > 0 && !(fast ? SendPackages(device, image, area) : SendChunks(device, image, area)))
        return false;
    LogText(log, "Download data finished\n");
    Notify(&device, kNotifyMessage, "Download data finished");
    // A refused Done is a refused image: the board must not be reported as
    // burned.
    const bool done = session.Done();
    // Cleared before the outcome of Done is acted on, so a refused Done does not leave the flag
    // set either.
    if (fast)
        session.lastChunkAck = false;
    if (!done)
        return StepFailed(device, "Done CMD failed", kResultOther, "\nDone CMD failed\n");
    sent += image.size;
    const std::string completed = Format("\nCompleted DownLoad file: %s\n", name.c_str()).substr(0, 1023);
    Notify(&device, kNotifyMessage, completed);
    LogText(log, completed);
    return true;
}

bool CDownloadEngineWin::StepFailed(DeviceContextWin& device, const std::string& text, int32_t result,
                                    const std::string& line)
{
    NotifyResult(&device, kNotifyMessage, text, result);
    LogText(device.log, line);
    return false;
}

// Runs for every image but the first, and area carries the latest reply from step to step. A
// failing GetTargetMessage adds no report of its own here; the caller's general failure message
// covers it.
bool CDownloadEngineWin::ReopenImageExchange(DeviceContextWin& device, OrvStatus& area)
{
    FILE* log = device.log;
    COrvCommWin& session = *device.session;
    LogText(log, "\nSending Preamble...\n");
    // The session gets a pointer to the engine's own vector, not a copy, so the vector must stay
    // in place and unchanged while the session uses it.
    if (customPreambleMode)
        session.customPreamble = &customPreamble;
    if (!session.SendPreamble(area, customPreambleMode))
        return StepFailed(device, "SendPreamble can not get ACK", kResultStepFailed,
                          "Error: SendPreamble can not get ACK!\n");
    // Clearing comes first: it removes what the preamble's reply left behind, and done later it
    // would wipe the byte set on the next line.
    area.Clear();
    area.raw[4] = 1;
    if (!session.GetTargetMessage(area))
        return false;
    LogText(log, "\nGetting Version...\n");
    Notify(&device, kNotifyMessage, "Getting Version...");
    if (!session.GetVersion(area))
        return StepFailed(device, " GetVersion failed", kResultStepFailed, "Error:  GetVersion failed!\n");
    return true;
}

// True means the download must end. A report that could not be fetched gives false, the same as a
// rate within the limit.
bool CDownloadEngineWin::BadBlocksOutOfRange(DeviceContextWin& device, OrvStatus& area)
{
    FILE* log = device.log;
    Notify(&device, kNotifyMessage, "Getting Bad Blocks...");
    LogText(log, "\nGetting BadBlocks...\n");
    if (!device.session->GetBadBlockInfo(area)) {
        // The image still goes: the report is for the user, not a condition.
        NotifyResult(&device, kNotifyMessage, " GetBadBlockInfo failed", kResultStepFailed);
        LogText(log, "Error:  GetBadBlockInfo failed!\n");
        return false;
    }
    // The two figures compared with the limit are the first two little-endian 32-bit words of the
    // device's stored report, not fields of area.
    if (!burn_rules::BadBlockRateOutOfRange(OrvGetLe32(device.badBlockReport), OrvGetLe32(device.badBlockReport + 4),
                                            uint32_t(badBlockRateLimit)))
        return false;
    Notify(&device, kNotifyMessage, "BadBlockRate is  out of range!");
    LogText(log, "\nError:  BadBlockRate is  out of range!\n");
    return true;
}

// Hands the whole image to the device's pipe and waits for its result. The hooks and the sender
// refer to locals of this call, so they are valid only while Run is working.
bool CDownloadEngineWin::SendPackages(DeviceContextWin& device, ImageTransfer& image, const OrvStatus& area)
{
    FILE* log = device.log;
    COrvCommWin& session = *device.session;
    // A grant of nothing or one over a buffer is refused by the pipe.
    FastDownloadHooks hooks;
    hooks.deviceLog = [log](const std::string& line) { LogText(log, line); };
    hooks.notify = [&](const std::string& text) { Notify(&device, kNotifyMessage, text); };
    // The pipe counts bytes of this image alone; adding what earlier images sent turns that into
    // progress over the list. With 30 MB sent before, 10 MB of this image and 80 MB in total, 40
    // of 80 MB are done.
    hooks.progress = [&](uint64_t imageSent) {
        Notify(&device, kNotifyDownloading, "Programming", Percent(image.sent + imageSent, image.total));
    };
    SessionSender sender(session);
    // The opener gives the source away, so it yields a usable reader once only and image.source is
    // empty afterwards.
    const ImageSourceOpener open = [&image] { return std::move(image.source); };
    const FastDownloadResult result =
        device.fastPipe->Run(image.size, DecodeDataHeaderGrant(area), image.name, open, sender, hooks);
    if (result.ok())
        return true;
    if (!result.notifyText.empty())
        NotifyResult(&device, kNotifyMessage, result.notifyText, kResultOther);
    // Done is not reached after a failure, so the flag that the last package may have set is taken
    // down here.
    session.lastChunkAck = false;
    return false;
}

// The device decides each chunk's size through the grant in its header reply, and each new header
// announces what is still to come. For 10000 bytes and grants of 4096, the headers announce 10000,
// 5904 and 1808, and the chunks are 4096, 4096 and 1808 bytes.
bool CDownloadEngineWin::SendChunks(DeviceContextWin& device, ImageTransfer& image, OrvStatus& area)
{
    FILE* log = device.log;
    COrvCommWin& session = *device.session;
    // A grant of nothing would never end; one larger than the buffer would
    // overrun it.
    const auto grantFits = [&](uint32_t grant) {
        if (burn_rules::GrantFits(grant, false))
            return true;
        LogText(log, "\nData header CMD failed\n");
        return false;
    };
    uint32_t grant = DecodeDataHeaderGrant(area);
    if (!grantFits(grant))
        return false;
    uint8_t chunkBuffer[burn_rules::kNormalChunkBufferSize];
    uint64_t remaining = image.size;
    while (remaining > 0) {
        const uint32_t chunk = uint32_t(std::min<uint64_t>(grant, remaining));
        if (!image.source->Read(chunkBuffer, chunk))
            return StepFailed(device, "Error:Read file failed!", kResultOther, "Error:Read file failed!\n");
        if (!session.Data(chunk, chunkBuffer)) {
            LogText(log, "\nData CMD failed\n");
            // The log line is empty because the failure was logged just above.
            return StepFailed(device, "Data CMD failed 2890", kResultOther, "");
        }
        // The count includes the chunk just sent, as remaining is lowered only afterwards. For the
        // second 4096-byte chunk of 10000 bytes it is 10000 - 5904 + 4096 = 8192.
        Notify(&device, kNotifyDownloading, "Programming",
               Percent(image.sent + image.size - remaining + chunk, image.total));
        remaining -= chunk;
        // Leaves before another header is sent, which would announce zero bytes.
        if (remaining == 0)
            break;
        if (!session.DataHeader(uint32_t(remaining), area, false))
            return StepFailed(device, "Error: OrvComm.DataHeader failed to receive an ACK!", kResultOther,
                              "Error: OrvComm.DataHeader failed to receive an ACK!\n");
        if (image.pausing)
            m_env.clock->SleepMs(80);
        grant = DecodeDataHeaderGrant(area);
        if (!grantFits(grant))
            return false;
    }
    return true;
}

void CDownloadEngineWin::ReportBurnStart(DeviceContextWin& device)
{
    FILE* log = device.log;
    if (eraseAll) {
        LogText(log, "Erase all flag is set FBF file\n");
        Notify(&device, kNotifyErasing, "Erasing All Flash", 0);
    }
    if (eraseOnly) {
        LogText(log, "Erase all only flag is set FBF file\n");
        Notify(&device, kNotifyErasing, "Erasing All Flash", 0);
    }
    else {
        Notify(&device, kNotifyBurning, "Burning Flash", 0);
        Notify(&device, kNotifyMessage, "Begin Burning flash ");
    }
    static const char* const lines[][2] = {
        {"only Read fuse with burning flash flag is set in FBF file\n",
         "User set production mode option to read fuse Info with burning flash"},
        {"Burn and Read fuse with burning flash flag is set in FBF file\n",
         "User set production mode option to burn and read fuse Info with burning flash"},
        {"Burn  fuse without burning flash flag is set in FBF file\n",
         "User set production mode option to burn fuse Info without burning flash"},
        {"Read fuse without burning flash flag is set in FBF file\n",
         "User set production mode option to read fuse Info without burning flash"},
        {"Burn and Read fuse without burning flash flag is set in FBF file\n",
         "User set production mode option to burn and read fuse Info without burning flash"},
    };
    // Modes 2 to 6 map to rows 0 to 4 of the table; the range check keeps every other mode from
    // indexing outside it.
    if (productionMode >= 2 && productionMode <= 6) {
        LogText(log, lines[productionMode - 2][0]);
        Notify(&device, kNotifyFuseInfo, lines[productionMode - 2][1]);
    }
}

// Passes when no fuse work was set or the device has reported it done. BurnWait asks this only at
// position 1, once the device says the burn is finished.
bool CDownloadEngineWin::CheckFuseOperation(DeviceContextWin& device, bool fuseDone)
{
    if (productionMode <= 0 || fuseDone)
        return true;
    const char* text = "User set fuse operation but OBM operate fuse failed...";
    LogText(device.log, "User set fuse operation but OBM operate fuse failed\n");
    Notify(&device, kNotifyFuseError, text);
    NotifyResult(&device, kNotifyFuseError, text, kResultOther);
    return false;
}

// Polls the device with GetOrvMessage and turns its answers into progress records. Platform type 1
// is read by the code in byte 6 of the reply; the other types by the 32-bit value at byte 8, with
// a separate inner loop while the device is busy. The percentage comes from an estimate that
// advances by time, corrected where the device reports burned bytes.
int CDownloadEngineWin::BurnWait(DeviceContextWin& device, size_t i, const ImageEntry& image)
{
    FILE* log = device.log;
    COrvCommWin& session = *device.session;
    Clock& clock = *m_env.clock;
    const auto abort = [&](const char* text, const char* line, int outcome) {
        NotifyResult(&device, kNotifyMessage, text, kResultOther);
        LogText(log, line);
        return outcome;
    };
    LogText(log, "\nEnter Burning flash....\n");
    bool eraseDone = false, eraseOnlyDone = false, fuseDone = false;
    ReportBurnStart(device);
    // Every image's stored size less its id, whatever the id.
    const uint64_t stored = StoredImageSize(binFile, image.name);
    // The guard keeps the unsigned subtraction from wrapping: 4100 stored bytes give 4096, while 4
    // or fewer give 0.
    const uint64_t size = stored > 4 ? stored - 4 : 0;
    uint64_t estimate = 0, burned = 4096;
    const uint64_t t0 = clock.NowMs() / 1000;
    OrvStatus area;
    // The estimate runs on by the burn rate whatever the device says, and a
    // report of the device may fall behind it: shown, the image's burning
    // percentage never goes back.
    int32_t shown = 0;
    const auto burning = [&](uint64_t part) { return ShownPercent(shown, part, size); };

    if (platformType == 1) {
        const auto within = [&] { return clock.NowMs() / 1000 < t0 + burn_rules::BurnWaitSeconds(platformType); };
        while (within()) {
            if (device.exitEvent.IsSet()) {
                Notify(&device, kNotifyMessage, "Abort in Burning flash ");
                return abort("Abort in Burning flash line 1009", "\nAbort in Burning flash\n", -1);
            }
            // A board that stops answering as its burn starts has not
            // burned: it fails like a board of any other platform.
            if (!session.GetOrvMessage(area))
                return abort("GetOrvMessage failed before burning flash",
                             "\nGetOrvMessage failed before burning flash\n", 0);
            uint8_t code = area.raw[6];
            const auto errorCode = [&](const char* first) {
                LogText(log, first);
                LogF(log, " ERROR CODE: %X\n", code);
                NotifyResult(&device, kNotifyMessage,
                             Format("Abort because of MESSAGE ERRORCODE  ERROR CODE: %X\n", code), kResultOther);
                return -1;
            };
            if (code > 100)
                return errorCode("\nAbort because of MESSAGE ERRORCODE \n");
            // Code 7 keeps the wait in this inner loop. It updates code itself, so the checks for
            // 5 and 8 further down judge the newest reply, and code 12 leads back to ordinary
            // polling if the status is 0.
            if (code == 7) {
                do {
                    session.GetOrvMessage(area);
                    code = area.raw[6];
                    if (code > 100)
                        return errorCode("\nAbort becasue of MESSAGE ERRORCODE \n");
                    if (code == 12)
                        break;
                    if (device.exitEvent.IsSet())
                        return abort("Abort in Burning flash line 1059", "\nAbort in Burning flash\n", -1);
                    Notify(&device, kNotifyBurning, "Burning Flash", burning(estimate));
                    // Adds 2000000 bytes for each 2 s pause, so an image of 20000000 bytes moves
                    // on by a tenth per round.
                    estimate += 2000000;
                    clock.SleepMs(2000);
                    // The burn's 300 s bound this repetition too: a board
                    // that goes quiet while burning must not hold its
                    // station for ever.
                } while (code != 8 && within());
            }
            if (code == 5) {
                LogText(log, "\nPlatformDisconnect,Abort in Burning flash\n");
                Notify(&device, kNotifyMessage, "Abort in Burning flash,PlatformDisconnect ");
                NotifyResult(&device, kNotifyMessage, "Abort in Burning flash,PlatformDisconnect ", kResultOther);
                return -1;
            }
            if (code == 8) {
                Notify(&device, kNotifyBurning, "Burning Flash", 100);
                Notify(&device, kNotifyMessage, "Burning flash Successfully ");
                LogText(log, "\nBurning flash Successfully\n");
                return 1;
            }
            if (area.Status() != 0)
                return 1;
            // Not burning, done or gone yet: a short pause before the next
            // poll, not a core spent on a board that keeps saying so.
            clock.SleepMs(burn_rules::kNotReadyPauseMs);
        }
        return 1;
    }

    int nacks = 0;
    double percentage = 0;
    for (int retry = 0; clock.NowMs() / 1000 < t0 + burn_rules::BurnWaitSeconds(platformType); ++retry) {
        LogF(log, "\nBurning nRetryCount=%d....\n", retry);
        // Looks at the reply of the previous round. Refusals are counted over the whole wait, not
        // in a row, as nothing resets the counter.
        if (area.Status() == kOrvNack) {
            if (++nacks == burn_rules::kBurnWaitFailingNack)
                return 0;
            clock.SleepMs(1000);
        }
        if (device.exitEvent.IsSet()) {
            Notify(&device, kNotifyMessage, "Abort in Burning flash ");
            return abort("Abort in Burning flash line 1111", "\nAbort in Burning flash\n", -1);
        }
        LogText(log, "\nBurning GetOrvMessage....\n");
        if (!session.GetOrvMessage(area))
            return abort("GetOrvMessage failed before burning flash", "\nGetOrvMessage failed before burning flash\n",
                         0);
        LogF(log, "\nBurning pOrvStatusDLEN=%x\n", area.Len());
        uint32_t value = OrvGetLe32(area.raw + 8);
        // ReportTargetMessage takes value by reference, so the tests below use what it leaves
        // there.
        if (area.Len() != 0 && !ReportTargetMessage(device, area, value))
            return abort("ValidateOrvlinkMSGReport Fail", "", -1);
        // Once busy, the device is polled here until it reports 2 or 5, which the checks after the
        // loop handle. A GetOrvMessage failure here ends the download with -1, whereas one outside
        // this loop gives 0 and lets the next images go.
        if (value == 1) {
            LogText(log, "\nBurning Enter PlatformBusy Delay\n");
            uint32_t eraseSize = 0;
            uint64_t elapsed = 0;
            for (;;) {
                if (device.exitEvent.IsSet())
                    return abort("Abort in Burning flash line1158", "\nAbort in Burning flash\n", -1);
                // Counts only the 1000 ms pauses, not the time spent in GetOrvMessage. The outer
                // loop's time limit is not looked at while the device is busy.
                if (elapsed > burn_rules::kBusyTimeoutMs) {
                    abort("Burning flash timeout", "\nBurning flash timeout\n", 0);
                    return 0;
                }
                if (!session.GetOrvMessage(area))
                    return abort("GetOrvMessage fail 1173", "\nGetOrvMessage failed\n", -1);
                value = OrvGetLe32(area.raw + 8);
                if (area.Len() != 0) {
                    if (!ReportTargetMessage(device, area, value))
                        return abort("ValidateOrvlinkMSGReport fail 1182", "", -1);
                    // In this message value is an amount of burned bytes. The running sum replaces
                    // the time-based estimate, which then goes on from the reported figure.
                    if (area.raw[6] == 2) {
                        burned = burn_rules::AddBurnedBytes(burned, value);
                        estimate = burned;
                        Notify(&device, kNotifyBurning, "Burning Flash", burning(estimate));
                    }
                    else if (area.raw[6] == 4) {
                        eraseSize = value;
                    }
                    // These marks are sticky: each value may show up in a single reply, while the
                    // erase display and the fuse check depend on it in later rounds.
                    eraseDone = eraseDone || value == 6;
                    eraseOnlyDone = eraseOnlyDone || value == 8;
                    fuseDone = fuseDone || value == 10;
                }
                clock.SleepMs(1000);
                elapsed += 1000;
                // Shows erasing instead of burning until the matching done value arrives: 6 for
                // eraseAll, and only at position 1, or 8 for eraseOnly at whichever position. The
                // percentage is kept as a double so that small steps add up; 12.9 is shown as 12.
                if ((eraseAll && !eraseDone && i == 1) || (eraseOnly && !eraseOnlyDone)) {
                    percentage = burn_rules::NextErasePercent(percentage, flashType, eraseSize);
                    Notify(&device, kNotifyErasing, "Erasing All Flash", int32_t(percentage));
                }
                else {
                    Notify(&device, kNotifyBurning, "Burning Flash", burning(estimate));
                    // One round pauses for a second, so a burnRate of 2000 adds 2000000 bytes. A
                    // negative rate counts as 0, since converting it to unsigned would give a huge
                    // number.
                    estimate += uint64_t(std::max(burnRate, 0)) * 1000;
                }
                if (value == 5 || value == 2)
                    break;
            }
        }
        if (value == 5) {
            LogText(log, "\nPlatformDisconnect\n");
            Notify(&device, kNotifyMessage, "PlatformDisconnect ");
            return -1;
        }
        if (value == 2) {
            if (i == 1 && !CheckFuseOperation(device, fuseDone))
                return abort("ValidateFuseOperation fail 1316", "", -1);
            Notify(&device, kNotifyBurning, "Burning Flash", 100);
            Notify(&device, kNotifyMessage, "Burning flash Successfully ");
            LogText(log, "\nBurnning flash Successfully\n");
            return 1;
        }
        // Neither busy, ready nor a disconnect: a short pause before the
        // next poll (a refused one waits its second at the top).
        if (area.Status() != kOrvNack)
            clock.SleepMs(burn_rules::kNotReadyPauseMs);
    }
    return 1;
}

}  // namespace burnhold_engine
