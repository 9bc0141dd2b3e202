#include "download/burnhold/burn_rules.h"
#include "download/burnhold/download_engine_win.h"
#include "download/burnhold/engine_logs.h"
#include "download/burnhold/fast_download_pipe.h"
#include "download/burnhold/jtag_key_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace burnhold_engine {

namespace {

constexpr uint64_t kKeyExchangePauseMs = 1500;
constexpr int32_t kPlatformPausing = 14;

bool AsksFastDownload(int32_t deviceType, int32_t platformType)
{
    return deviceType == kDeviceBootLoader || platformType == 13 || platformType == 14 || platformType == 17 ||
           platformType == 18;
}

const ImageEntry* FindImageById(const ImageSet& list, uint32_t id)
{
    for (const ImageEntry& entry : list.entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

// Each package of a fast-downloaded image is one Data command; the last one's
// acknowledgement is read.
class SessionSender final : public FastDownloadSender {
public:
    SessionSender(COrvCommWin& session, FILE* log) : m_session(session), m_log(log) {}
    bool SendData(const uint8_t* data, uint32_t length, bool last) override
    {
        if (last) {
            LogText(m_log, "Last Data\n");
            m_session.lastChunkAck = true;
        }
        return m_session.Data(length, data);
    }

private:
    COrvCommWin& m_session;
    FILE* m_log;
};

std::vector<uint8_t> WordBytes(const uint32_t* words, uint32_t length)
{
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return bytes;
}

}  // namespace

// ---- thread -------------------------------------------------------------------

void CDownloadEngineWin::BootRomJtagEnableThread(CDownloadEngineWin& engine, DeviceContextWin& device)
{
    LogText(device.log, "\nEnter BootRom JtagEnableThread\n");
    engine.Notify(&device, kNotifyInitialization, "Initialization ");
    const bool ok = engine.ReEnableJTAG(device);
    if (ok) {
        engine.Notify(&device, kNotifyMessage, "\nBootRom JtagEnable Successfully\n");
        engine.Notify(&device, kNotifyPassed, "BootRom JtagEnable Successfully", 100);
    }
    else {
        engine.Notify(&device, kNotifyMessage, "\nBootRom JtagEnable failed\n");
        LogText(device.log, "\nAbnormal Termination in BootRomJtagEnableThread\n");
        engine.ReportOldDriver(device);
        engine.NotifyResult(&device, kNotifyAbort, "BootRomJtagEnableThread Failed...", kResultAbnormalEnd);
    }
    engine.CloseSessionLog(device, !ok,
                           "\nBootRomJtagEnableThread Completed!\n" +
                               Format("End Time:%s", FormatLogTime(engine.GetClock()).c_str()));
    engine.CloseWinUsbDevice(device);
    device.threadRunning = false;
    // The record stays listed until the run stops or the device goes: the
    // engine frees it then.
    device.exitEvent.Wait();
    device.doneEvent.Set();
}

// ---- session ------------------------------------------------------------------

bool CDownloadEngineWin::ReEnableJTAG(DeviceContextWin& device)
{
    FILE* log = device.log;
    uint64_t total = 0;
    for (const ImageEntry& entry : jtagImageList.entries)
        total += burn_rules::ImageSendSize(StoredImageSize(binFile, entry.name), entry.id);
    uint64_t sent = 0;
    device.startTime = GetClock().WallTime();
    for (size_t i = 0; i < jtagImageList.entries.size(); ++i) {
        if (device.exitEvent.IsSet()) {
            LogText(log, "\nAbort in OrvlinkDownload\n");
            return false;
        }
        if (!device.threadRunning)
            continue;
        if (!SendJtagImage(device, i, total, sent)) {
            LogText(log, "\nDownloadImage failed...\n");
            if (device.session->oldDriver)
                LogText(log, "\nOld Orvlink driver ,Not support fast download\n");
            return false;
        }
    }
    return SendJtagKey(device);
}

// One image of the JTAG list, read from its file (or a container entry of
// that name) and sent as any boot-ROM image is.
bool CDownloadEngineWin::SendJtagImage(DeviceContextWin& device, size_t index, uint64_t total, uint64_t& sent)
{
    COrvCommWin& session = *device.session;
    FILE* log = device.log;
    if (device.exitEvent.IsSet()) {
        LogText(log, "Error: Abort in Download image!\n");
        return false;
    }
    LogText(log, "\nBegin DownloadImage: \n");
    OrvStatus reply;
    if (index > 0) {
        LogText(log, "\nSending Preamble...\n");
        if (customPreambleMode)
            session.customPreamble = &customPreamble;
        if (!session.SendPreamble(reply, customPreambleMode)) {
            NotifyResult(&device, kNotifyMessage, "SendPreamble can not get ACK", kResultStepFailed);
            LogText(log, "Error: SendPreamble can not get ACK!\n");
            return false;
        }
        if (!session.GetTargetMessage(reply))
            return false;
        LogText(log, "\nGetting Version...\n");
        Notify(&device, kNotifyMessage, "Getting Version...");
        if (!session.GetVersion(reply)) {
            NotifyResult(&device, kNotifyMessage, " GetVersion failed", kResultStepFailed);
            LogText(log, "Error:  GetVersion failed!\n");
            return false;
        }
    }
    uint32_t imageId = 0;
    if (!session.SelectImage(imageId)) {
        NotifyResult(&device, kNotifyMessage, " SelectImage failed", kResultStepFailed);
        LogText(log, "Error:SelectImage failed!\n");
        return false;
    }
    const ImageEntry* image = FindImageById(jtagImageList, imageId);
    if (!session.VerifyImage(image == nullptr)) {
        NotifyResult(&device, kNotifyMessage, " Verify image failed", kResultStepFailed);
        LogText(log, "Error:VerifyImage failed!\n");
        return false;
    }
    const std::string downloading = Format("\nDownLoading file: %s\n", image->name.c_str());
    Notify(&device, kNotifyMessage, downloading);
    LogF(log, "\n%s\n", downloading.c_str());

    const uint64_t size = burn_rules::ImageSendSize(StoredImageSize(binFile, image->name), imageId);
    const bool pausing = platformType == kPlatformPausing && device.deviceType == kDeviceBootRom;
    if (size > UINT32_MAX) {
        LogText(log, "\nData header CMD failed\n");
        return false;
    }
    uint32_t remaining = uint32_t(size);
    if (!session.DataHeader(remaining, reply, AsksFastDownload(device.deviceType, platformType))) {
        LogText(log, "\nData header CMD failed\n");
        return false;
    }
    if (pausing)
        GetClock().SleepMs(150);
    session.fastDownload = (reply.Flags() & kOrvFlagFast) != 0;
    uint32_t grant = burn_rules::GrantFromReply(reply.Data(), reply.DataBytes());
    // A grant of 0 would never move the image on, one larger than the
    // buffer of its mode would overrun it: the reply is refused.
    if (remaining != 0 && !burn_rules::GrantFits(grant, session.fastDownload)) {
        LogText(log, "\nData header CMD failed\n");
        return false;
    }
    const auto progress = [&](uint64_t imageSent) {
        Notify(&device, kNotifyDownloading, "Programming", int32_t(burn_rules::Percent(sent + imageSent, total)));
    };
    if (session.fastDownload) {
        LogText(log, "\n*******NOTE:: Fast Download is NOW activated!\n");
        LogF(log, "Fast download PackageSize: 0x%x\n", grant);
        Notify(&device, kNotifyMessage, "\nFastDownload\n");
        FastDownloadPipe pipe;
        SessionSender sender(session, log);
        FastDownloadHooks hooks;
        hooks.deviceLog = [log](const std::string& text) { LogText(log, text); };
        hooks.notify = [&](const std::string& text) { Notify(&device, kNotifyMessage, text); };
        hooks.progress = progress;
        const std::string name = image->name;
        const FastDownloadResult result = pipe.Run(
            remaining, grant, name, [this, name, imageId] { return OpenImageSource(binFile, name, imageId); }, sender,
            hooks);
        session.lastChunkAck = false;
        if (!result.ok()) {
            if (!result.notifyText.empty())
                NotifyResult(&device, kNotifyMessage, result.notifyText, kResultOther);
            return false;
        }
    }
    else if (remaining != 0) {
        std::unique_ptr<ImageByteSource> source = OpenImageSource(binFile, image->name, imageId);
        std::vector<uint8_t> chunk(burn_rules::kNormalChunkBufferSize);
        while (remaining > 0) {
            const uint32_t n = std::min(grant, remaining);
            if (!source || !source->Read(chunk.data(), n)) {
                LogText(log, "Error:Read file failed!\n");
                NotifyResult(&device, kNotifyMessage, "Error:Read file failed!", kResultOther);
                return false;
            }
            if (!session.Data(n, chunk.data())) {
                LogText(log, "\nData CMD failed\n");
                NotifyResult(&device, kNotifyMessage, "Data CMD failed 2890", kResultOther);
                return false;
            }
            remaining -= n;
            progress(size - remaining);
            if (remaining == 0)
                break;
            if (!session.DataHeader(remaining, reply, false)) {
                LogText(log, "Error: OrvComm.DataHeader failed to receive an ACK!\n");
                NotifyResult(&device, kNotifyMessage, "Error: OrvComm.DataHeader failed to receive an ACK!",
                             kResultOther);
                return false;
            }
            if (pausing)
                GetClock().SleepMs(80);
            grant = burn_rules::GrantFromReply(reply.Data(), reply.DataBytes());
            if (!burn_rules::GrantFits(grant, false)) {
                LogText(log, "\nData header CMD failed\n");
                return false;
            }
        }
    }
    LogText(log, "Download data finished\n");
    Notify(&device, kNotifyMessage, "Download data finished");
    session.Done();
    sent += size;
    const std::string completed = Format("\nCompleted DownLoad file: %s\n", image->name.c_str());
    Notify(&device, kNotifyMessage, completed);
    LogText(log, completed);
    return true;
}

// The boot ROM is shown the public key, then given back its password signed
// with the private key of the key file, which is wiped once it has signed.
bool CDownloadEngineWin::SendJtagKey(DeviceContextWin& device)
{
    COrvCommWin& session = *device.session;
    FILE* log = device.log;
    OrvStatus reply;
    reply.raw[4] = 1;
    GetClock().SleepMs(kKeyExchangePauseMs);
    if (!session.SendPreamble(reply, false)) {
        LogText(log, "\n SendPreamble failed in ReEnableJTAG\n");
        Notify(&device, kNotifyMessage, " SendPreamble failed in ReEnableJTAG ");
        return false;
    }
    // The key and signature go as plain Data frames: a boot ROM that granted
    // fast download for the last image would take raw bytes without a
    // DataHeader otherwise.
    session.fastDownload = false;
    session.lastChunkAck = false;
    Notify(&device, kNotifyMessage, "Send PublicKey");
    if (!session.PublicKey()) {
        NotifyResult(&device, kNotifyMessage, " PublicKey failed", kResultStepFailed);
        LogText(log, "Error:PublicKey failed!\n");
        return false;
    }
    CJtagKeyFile key(jtagKeyFile);
    if (!key.Parse()) {
        std::printf("Parse key file filed:%s\n", jtagKeyFile.c_str());
        return false;
    }
    const uint32_t length = key.keyLength();
    const std::vector<uint8_t> publicKey = key.PublicKeyData();
    Notify(&device, kNotifyMessage, "Send PublicKey Data...");
    if (!session.Data(uint32_t(publicKey.size()), publicKey.data())) {
        Notify(&device, kNotifyMessage, "Send PublicKey Data return NACK");
        NotifyResult(&device, kNotifyMessage, "Send PublicKey Data command failed", kResultStepFailed);
        LogText(log, "Error:Send PublicKey Data command failed!\n");
        return false;
    }
    reply.Clear();
    Notify(&device, kNotifyMessage, "Send password..");
    if (!session.Password(reply)) {
        Notify(&device, kNotifyMessage, " Password command get NACK");
        NotifyResult(&device, kNotifyMessage, " Password command failed", kResultStepFailed);
        return false;
    }
    uint32_t signature[CJtagKeyFile::kMaxWords] = {};
    if (!key.SignPassword(reply.Data(), reply.DataBytes(), signature)) {
        NotifyResult(&device, kNotifyMessage, " SignDataWithKeyFile failed ", kResultStepFailed);
        LogText(log, "Error:SignDataWithKeyFile failed!\n");
        return false;
    }
    Notify(&device, kNotifyMessage, "Send SignedPassword..");
    if (!session.SignedPassword()) {
        Notify(&device, kNotifyMessage, " SignedPassword command get NACK");
        NotifyResult(&device, kNotifyMessage, "SignedPassword command failed", kResultStepFailed);
        LogText(log, "Error:SignedPassword command failed!\n");
        return false;
    }
    Notify(&device, kNotifyMessage, "Send SignedPassword data..");
    const std::vector<uint8_t> signatureBytes = WordBytes(signature, length);
    if (!session.Data(length, signatureBytes.data())) {
        Notify(&device, kNotifyMessage, " SignedPassword data command get NACK");
        NotifyResult(&device, kNotifyMessage, "SignedPassword Data command failed", kResultStepFailed);
        LogText(log, "Error:SignedPassword Data command failed!\n");
        return false;
    }
    if (!session.Done()) {
        NotifyResult(&device, kNotifyMessage, " Done command failed", kResultStepFailed);
        return false;
    }
    Notify(&device, kNotifyMessage, "\nCompleted JTAG Reenable\n");
    reply.Clear();
    if (!session.Disconnect(reply)) {
        NotifyResult(&device, kNotifyMessage, " Disconnect command failed", kResultStepFailed);
        return false;
    }
    return true;
}

}  // namespace burnhold_engine
