#include "download/burnhold/download_engine_win.h"
#include "download/burnhold/engine_logs.h"
#include "download/burnhold/jtag_key_file.h"

#include <cstdio>
#include <vector>

namespace burnhold_engine {

namespace {

constexpr uint64_t kKeyExchangePauseMs = 1500;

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
    // The JTAG images are files on disk; the download reads an image from
    // the container when it holds one of that name, else from the file.
    const uint64_t total = ImageListSize(jtagImageList);
    uint64_t sent = 0;
    device.startTime = GetClock().WallTime();
    for (size_t i = 0; i < jtagImageList.entries.size(); ++i) {
        if (device.exitEvent.IsSet()) {
            LogText(log, "\nAbort in OrvlinkDownload\n");
            return false;
        }
        if (!device.threadRunning)
            continue;
        if (!DownloadImage(device, i, jtagImageList, total, sent)) {
            LogText(log, "\nDownloadImage failed...\n");
            if (device.session->oldDriver)
                LogText(log, "\nOld Orvlink driver ,Not support fast download\n");
            return false;
        }
    }
    return SendJtagKey(device);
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
