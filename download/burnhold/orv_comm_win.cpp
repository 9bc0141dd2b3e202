/*
 * Speaks a USB device's command protocol from the host side: it builds frames, sends them, checks
 * the echoed replies and turns what the device reports into log lines and notifications. An
 * ordinary command runs from Exchange through WriteUsb to the pipe helpers, while fast bulk data
 * takes WriteUsbNoResp and an optional ReadUsb. A reply may announce messages, which WaitReady
 * fetches one by one, usually on behalf of HandlePendingMessages. Each fetch rebuilds the shared
 * m_frame, resets sequence and overwrites the caller's reply. A command therefore builds its frame
 * after draining, and takes what it needs from its reply before draining again.
 */
#include "download/burnhold/orv_comm_win.h"

#include "download/burnhold/download_engine_win.h"
#include "download/burnhold/engine_logs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace burnhold_engine {

namespace {

constexpr uint32_t kRetryPauseMs = 100;
// Compared for equality after counting, so the tenth failed write ends the loop and at most nine
// pauses come before it.
constexpr int kWriteTries = 10;
// Compared with "greater than", unlike kWriteTries: 20 wrong echoes are tolerated and the 21st
// ends WriteUsb.
constexpr int kEchoMismatchLimit = 20;
constexpr int kReadTryBlock = 20;
constexpr uint64_t kReadyWaitSeconds = 120;
constexpr uint64_t kBusyPauseMs = 2000;
// Between message requests answered "not ready yet": no core spent on a
// device that keeps saying so.
constexpr uint64_t kNotReadyPauseMs = 10;
// Messages a device announces one after the other are fetched without a
// pause up to this many; one that announces more for ever is paused too.
constexpr int kAnnouncedBurst = 16;
// Serves as a timeout in milliseconds and as a marker at once: GetOrvMessage raises the timeout to
// kLongPhaseTimeoutMs only while transferTimeoutMs holds exactly this value. Setting the same
// number elsewhere would look like the marker.
constexpr uint32_t kLongPhaseMark = 10001;
constexpr uint32_t kLongPhaseTimeoutMs = 300000;
constexpr uint8_t kFlagReport = 0x02;

// Folds errno into the few codes the retry loops branch on. The three "device is gone" values
// become one, and whatever is not listed becomes the general error. Callers must pass errno before
// any other call can change it.
uint32_t MapErrno(int error)
{
    switch (error) {
    case ENODEV:
    case ENOENT:
    case ESHUTDOWN:
        return kUsbErrorNotConnected;
    case EOPNOTSUPP:
    case ENOSYS:
        return kUsbErrorNotSupported;
    case ETIMEDOUT:
        return kUsbErrorTimeout;
    case ECANCELED:
        return kUsbErrorAborted;
    default:
        return kUsbErrorGeneral;
    }
}

// A text of at most 1023 characters, as the fixed message buffers held.
std::string Cut(std::string text)
{
    if (text.size() > 1023)
        text.resize(1023);
    return text;
}

// Each word is read as little-endian and printed most significant digit first, so the bytes 01 02
// 03 04 come out as 04030201. The caller must have 4 * words readable bytes at p.
std::string HexWords(const uint8_t* p, int words)
{
    std::string text;
    for (int i = 0; i < words; ++i)
        text += Format("%08X", OrvGetLe32(p + 4 * i));
    return text;
}

}  // namespace

COrvCommWin::COrvCommWin(UsbBackend& backend, Clock& clock) : m_backend(backend), m_clock(clock) {}

// Turns the timeout into a number of slices, rounding up so that a partial slice still counts, and
// never returns 0. If a slice were 100 ms, a timeout of 10001 would give 101 slices. It is worked
// out anew for each transfer, so a timeout changed by a device message applies from the next one.
int COrvCommWin::MaxSlices() const
{
    const uint32_t slices = (transferTimeoutMs + UsbBackend::kSliceMs - 1) / UsbBackend::kSliceMs;
    return int(std::max<uint32_t>(slices, 1));
}

// Fills the shared frame with the current sequence and returns the number of bytes to send. Only
// the header is cleared beforehand; bytes after the returned length may be left over from an
// earlier frame.
uint32_t COrvCommWin::Build(uint8_t cmd, uint8_t flags, const uint8_t* data, uint32_t length)
{
    std::memset(m_frame.raw, 0, kOrvCommandHeaderSize);
    return uint32_t(m_frame.Build(cmd, sequence, flags, data, length));
}

// Null when no device or engine is attached, so callers test the pointer and then the single hook
// they want. The Notify helpers below do nothing in that same case, which lets the protocol run
// without a listener.
const HostHooks* COrvCommWin::Hooks() const
{
    return device && device->engine ? &device->engine->Hooks() : nullptr;
}

void COrvCommWin::Notify(int32_t kind, const std::string& text, int32_t percentage)
{
    if (device && device->engine)
        device->engine->Notify(device, kind, text, percentage);
}

void COrvCommWin::NotifyResult(int32_t kind, const std::string& text, int32_t result)
{
    if (device && device->engine)
        device->engine->NotifyResult(device, kind, text, result);
}

void COrvCommWin::NotifyDeviceError(const std::string& text, int32_t value)
{
    if (device && device->engine)
        device->engine->NotifyDeviceError(device, text, value);
}

// ---- transfers ----------------------------------------------------------------

bool COrvCommWin::WriteUsbPipe(const uint8_t* data, uint32_t length)
{
    // Stands in for the exit flag when no exit event is set; it stays 0, so such a transfer is not
    // cancelled through it.
    static const std::atomic<int> never{0};
    const int n = m_backend.SlicedWrite(*node, data, int(length), exitEvent ? exitEvent->Flag() : never,
                                        MaxSlices());
    if (n == int(length))
        return true;
    // A write that stops short without an error is treated as a timeout. Only a negative count
    // makes errno meaningful, and it is read here before the logging below could alter it.
    lastError = n >= 0 ? kUsbErrorTimeout : MapErrno(errno);
    if (lastError == kUsbErrorTimeout)
        LogText(log, "Write usb timeout.\n");
    else
        LogF(log, "Write usb filed,ErrCode:0x%x.\n", lastError);
    return false;
}

// Any count that is not negative is a success, including a short or empty read. The caller learns
// how much arrived from reply.received, which keeps its old value when the read fails.
bool COrvCommWin::ReadUsbPipe(OrvStatus& reply, uint32_t length)
{
    static const std::atomic<int> never{0};
    length = std::min<uint32_t>(length, kOrvStatusBufferSize);
    const int n =
        m_backend.SlicedRead(*node, reply.raw, int(length), exitEvent ? exitEvent->Flag() : never, MaxSlices());
    if (n >= 0) {
        reply.received = uint32_t(n);
        return true;
    }
    lastError = MapErrno(errno);
    if (lastError == kUsbErrorTimeout)
        LogText(log, "read usb timeout.\n");
    else
        LogF(log, "Read usb failed, ErrCode:0x%x.\n", lastError);
    return false;
}

// Sends a frame and reads its reply until the reply echoes command, sequence and CID. A failed
// write and a wrong echo both lead to sending the whole frame again after a pause, each with its
// own counter for the whole call. A failed read returns false at once, without a resend.
bool COrvCommWin::WriteUsb(const uint8_t* frame, uint32_t frameLength, OrvStatus& reply, uint32_t replyLength)
{
    FlushLog(log);
    int failures = 0;
    int mismatches = 0;
    while (!Exiting()) {
        if (!node || node->fd < 0) {
            LogText(log, "  Error: OpenUsbPort must be called prior to calling WriteUsb!\n");
            return false;
        }
        const bool written = WriteUsbPipe(frame, frameLength);
        if (written && !ReadUsbPipe(reply, replyLength))
            return false;
        // A disconnect is not retried and its echo is not compared: once the read has not failed,
        // or the write itself has, the command counts as done.
        if (frame[0] == kOrvDisconnect)
            return true;
        if (!written) {
            if (++failures == kWriteTries) {
                LogF(log, "\nWriteUSB error code in GetLastError: %d\n", int(lastError));
                LogText(log, "  Error: Waiting for Target to continue...\n");
                return false;
            }
            LogText(log, "\nWriteUSB Again.!!\n");
            m_clock.SleepMs(kRetryPauseMs);
            FlushLog(log);
            continue;
        }
        if (reply.Cid() == frame[2] && reply.Cmd() == frame[0] && reply.Seq() == frame[1]) {
            FlushLog(log);
            return true;
        }
        LogText(log, "\n\nWriteUSB orvlink return status is not consistent with send CMD");
        LogF(log, "\n\tOrvCommand: CMD:0x%x,SEQ:0x%x,CID:0x%x", frame[0], frame[1], frame[2]);
        LogF(log, "\n\tOrvRetStatus: CMD:0x%x,SEQ:0x%x,CID:0x%x", reply.Cmd(), reply.Seq(), reply.Cid());
        if (++mismatches > kEchoMismatchLimit) {
            LogText(log, "\nWriteUSB met xact error exceeded 20 times\n");
            return false;
        }
        m_clock.SleepMs(kRetryPauseMs);
    }
    LogText(log, "\nAbort in WriteUsb\n");
    return false;
}

// Sends bytes without reading an answer, resending the whole block after a failure. An exit
// request ends the loop with false.
bool COrvCommWin::WriteUsbNoResp(const uint8_t* data, uint32_t length)
{
    int failures = 0;
    while (!Exiting()) {
        if (!node || node->fd < 0) {
            LogText(log, "\nAbort in WriteUsbNoResp becauseof INVALID_HANDLE_VALUE\n");
            return false;
        }
        if (WriteUsbPipe(data, length)) {
            FlushLog(log);
            return true;
        }
        ++failures;
        LogF(log, "\nWriteUSB error code in GetLastError: %d\n", int(lastError));
        if (failures == kWriteTries) {
            if (lastError == kUsbErrorNotConnected || lastError == kUsbErrorGeneral)
                LogF(log, "\nWriteUSB error code in GetLastError: %d\n", int(lastError));
            else
                LogText(log, "  Error: Waiting for Target to continue...\n");
            return false;
        }
        // Repeating the write cannot help when the transfer kind is unsupported. oldDriver lets
        // the caller tell this case from an ordinary failure, as Data does.
        if (lastError == kUsbErrorNotSupported) {
            oldDriver = true;
            return false;
        }
        m_clock.SleepMs(kRetryPauseMs);
        LogText(log, "Retry to Write USB...\n");
    }
    LogText(log, "\nAbort in WriteUsbNoResp\n");
    return false;
}

// Waits for a reply whose command byte matches the frame; sequence and CID are not compared here.
// Wrong replies and failed reads share one counter, but only a failed read that lands on a
// multiple of 20 gives up. After 19 wrong replies, for example, the first failed read ends the
// wait.
bool COrvCommWin::ReadUsb(OrvStatus& reply, const uint8_t* frame, uint32_t length)
{
    FlushLog(log);
    uint32_t attempts = 0;
    while (!Exiting()) {
        if (!node || node->fd < 0) {
            LogText(log, "  Error: OpenUsbPort must be called prior to calling WriteUsb!\n");
            return false;
        }
        const bool ok = ReadUsbPipe(reply, length);
        if (ok && reply.Cmd() == frame[0])
            return true;
        ++attempts;
        if (ok) {
            LogF(log, "\nCMD Error:pOrvCommand->CMD=0X%X,pOrvStatus->CMD=0X%X\n", frame[0], reply.Cmd());
        }
        else {
            LogF(log, "\nReadUSB error code in GetLastError: %d\n", int(lastError));
            if (attempts % kReadTryBlock == 0) {
                if (lastError != kUsbErrorNotConnected && lastError != kUsbErrorGeneral)
                    LogText(log, "  Error: Waiting for Target to continue...\n");
                return false;
            }
        }
        m_clock.SleepMs(kRetryPauseMs);
        FlushLog(log);
    }
    LogText(log, "\nAbort in ReadUsb\n");
    return false;
}

// ---- commands ----------------------------------------------------------------

void COrvCommWin::ReportNackErrorCode(const OrvStatus& reply, const char* command)
{
    if (reply.DataBytes() == 0)
        return;
    const uint32_t code = OrvGetLe32(reply.Data());
    const std::string text = Cut(Format("Error: %s returned a errorcode : 0x%x!\n", command, code));
    Notify(kNotifyMessage, text);
    NotifyDeviceError(text, int32_t(code));
    LogF(log, "\n%s\n", text.c_str());
}

// Opens the conversation and checks what comes back. A customised block holds the preamble in
// bytes 0 to 3, the expected data length as a little-endian word in bytes 4 to 7, and the expected
// data from byte 8 on. Byte 0 is not taken from the block; the standard first byte is kept.
bool COrvCommWin::SendPreamble(OrvStatus& reply, bool customised)
{
    sequence = 0;
    uint8_t preamble[4];
    std::memcpy(preamble, kOrvPreamble, 4);
    if (customised && customPreamble && customPreamble->size() >= 4) {
        std::memcpy(preamble + 1, customPreamble->data() + 1, 3);
        LogText(log, "\n Customized preamble ......");
    }
    bool result = true;
    // The checks below run even after a failed exchange, so the reply must not still hold an
    // earlier answer.
    reply.Clear();
    if (!WriteUsb(preamble, 4, reply, kPreambleReplyMax)) {
        LogText(log, "\nWriteUsb false in SendPreamble\n");
        result = false;
    }
    if (reply.raw[0] != preamble[0] && reply.raw[1] != preamble[1] && reply.raw[2] != preamble[2] &&
        reply.raw[4] != preamble[3]) {
        LogText(log, "\n Preamble return wrong status");
        result = false;
    }
    const uint32_t length = reply.DataBytes();
    if (reply.Len() != 0) {
        const std::string data(reinterpret_cast<const char*>(reply.Data()), length);
        const HostHooks* hooks = Hooks();
        // The host's hook takes precedence: when it is set, the block's own length and data are
        // not compared at all. A rejection by the hook returns immediately, while an acceptance
        // leaves an earlier failure in result standing.
        if (hooks && hooks->ComparePreambleData) {
            if (!hooks->ComparePreambleData(data)) {
                LogText(log, "Customized preamble data don't match\n");
                Notify(kNotifyAbort, "Customized preamble data don't match");
                return false;
            }
        }
        else if (customised && customPreamble && customPreamble->size() >= 8) {
            const std::vector<uint8_t>& block = *customPreamble;
            const uint32_t expected = OrvGetLe32(block.data() + 4);
            if (reply.Len() != expected) {
                const std::string text = "\nOBM don't support this tool";
                Notify(kNotifyMessage, text);
                LogF(log, "\n%s\n", text.c_str());
                result = false;
            }
            else {
                const size_t room = block.size() - 8;
                for (uint32_t i = 0; i < reply.Len(); ++i) {
                    // A byte missing on one side reads as -1, which no real byte equals, so it
                    // counts as a mismatch instead of being read past the end. With a 12-byte
                    // block and a length of 4, the comparison covers block bytes 8 to 11.
                    const int got = i < length ? reply.Data()[i] : -1;
                    const int want = i < room ? block[8 + i] : -1;
                    if (got != want) {
                        const std::string text = "\nOBM is  mismatch with this tool!!!";
                        Notify(kNotifyMessage, text);
                        NotifyResult(kNotifyAbort, text, kResultAbnormalEnd);
                        LogF(log, "\n%s\n", text.c_str());
                        result = false;
                        break;
                    }
                }
            }
        }
    }
    FlushLog(log);
    return result;
}

// Sends one self-contained command with sequence 0 and no flags. DataHeader and Data count on from
// there, so the first header after an exchange carries 1 and the data after it 2, as long as no
// message fetch resets the count in between. A null failureLine leaves the failure to the log
// lines of WriteUsb.
bool COrvCommWin::Exchange(uint8_t cmd, OrvStatus& reply, uint32_t replyLength, const char* failureLine,
                           const uint8_t* data, uint32_t length)
{
    sequence = 0;
    const uint32_t n = Build(cmd, 0, data, length);
    if (WriteUsb(m_frame.raw, n, reply, replyLength))
        return true;
    if (failureLine)
        LogText(log, failureLine);
    return false;
}

bool COrvCommWin::Finish(OrvStatus& reply, bool result)
{
    // The drain stands first on purpose: with the operands swapped, a refused command would skip
    // it and leave its announced messages unread for the next command. The NACK result is passed
    // in already evaluated, because draining may replace the reply.
    return HandlePendingMessages(reply) && result;
}

bool COrvCommWin::GetVersion(OrvStatus& reply)
{
    // Marks the still unused reply as having messages waiting, so that HandlePendingMessages asks
    // the device for its state instead of returning at once.
    reply.PresetPending();
    if (!HandlePendingMessages(reply)) {
        LogText(log, "HandlePendingMessages failed\n");
        return false;
    }
    if (!Exchange(kOrvGetVersion, reply, kOrvGetVersionReplySize, "WriteUsb failed in GetVersion \n"))
        return false;
    if (reply.IsNack()) {
        LogText(log, "GetVersion return NACK \n");
        ReportNackErrorCode(reply, "GetVersion");
        LogText(log, "Error: GetVersion returned a NACK!\n");
        return false;
    }
    return true;
}

// Shared path of the two report commands. The result of the first drain is ignored, so the report
// is requested even if fetching messages failed. On a refusal the host gets the error code first
// and then nackText under the given kind.
bool COrvCommWin::AskReport(uint8_t cmd, OrvStatus& reply, uint32_t replyLength, const char* command,
                            const char* nackName, int32_t kind, const char* nackText)
{
    reply.PresetPending();
    HandlePendingMessages(reply);
    reply.raw[3] = 0;
    const std::string failure = std::string("WriteUsb failed in ") + command + " \n";
    if (!Exchange(cmd, reply, replyLength, failure.c_str()))
        return false;
    if (!reply.IsNack())
        return true;
    ReportNackErrorCode(reply, nackName);
    Notify(kind, nackText);
    LogText(log, std::string("Error: ") + nackName + " returned a NACK!\n");
    return false;
}

bool COrvCommWin::GetBadBlockInfo(OrvStatus& reply)
{
    // Only boot type 2 is asked for this report; for the others the step counts as done without
    // any traffic.
    if (bootType != 2)
        return true;
    if (!AskReport(kOrvGetBadBlockInfo, reply, kOrvBadBlockReplySize, "GetBadBlockInfo", "GetBadblock",
                   kNotifyDownloading, "BBCError"))
        return false;
    if (device) {
        // Cleared first so that a reply shorter than 72 bytes leaves zeros behind it and not the
        // rest of an earlier report.
        std::memset(device->badBlockReport, 0, sizeof(device->badBlockReport));
        std::memcpy(device->badBlockReport, reply.Data(), std::min<uint32_t>(reply.DataBytes(), 72));
    }
    Notify(kNotifyDownloading, "BadBlkNum");
    LogF(log, "\nTotalBadBlocks: %d, Total Blocks: %d", int(OrvGetLe32(reply.Data())),
         int(OrvGetLe32(reply.Data() + 4)));
    return true;
}

bool COrvCommWin::GetImageCrc(OrvStatus& reply)
{
    if (bootType != 2)
        return true;
    if (!AskReport(kOrvGetImageCrc, reply, kOrvImageCrcReplySize, "GetImageCrc", "GetImageCrc", kNotifyBurning,
                   "CRCERROR"))
        return false;
    const ImageCrcReport report = DecodeImageCrcReport(reply);
    if (device) {
        std::memset(device->crcReport, 0, sizeof(device->crcReport));
        // The report is 264 bytes, more than its one-byte length field can
        // say (it reads 8): keep what the transfer delivered.
        const uint32_t present = reply.received > kOrvStatusHeaderSize ? reply.received - kOrvStatusHeaderSize : 0;
        std::memcpy(device->crcReport, reply.Data(), std::min<uint32_t>(present, sizeof(device->crcReport)));
    }
    Notify(kNotifyBurning, "CRCS");
    LogF(log, "\n MCPID: 0x%x, ImageNum: %d, ", report.MCPID, int(report.ImageNum));
    const uint32_t pairs = ImageCrcPairCount(report);
    for (uint32_t i = 0; i < pairs; ++i)
        LogF(log, "\n ImageID: 0x%x, CrcData: 0x%08X", report.images[i].imageId, report.images[i].crc);
    return true;
}

bool COrvCommWin::SelectImage(uint32_t& imageId)
{
    OrvStatus reply;
    reply.PresetPending();
    if (!HandlePendingMessages(reply)) {
        LogText(log, "HandlePendingMessages failed in SelectImage \n");
        return false;
    }
    if (!Exchange(kOrvSelectImage, reply, kOrvSelectImageReplySize, "WriteUsb failed in SelectImage \n"))
        return false;
    const bool result = !reply.IsNack();
    if (!result)
        LogText(log, "  Error: SelectImage returned a NACK!");
    // Has to be read before Finish, whose drain can overwrite the reply with a message. It is
    // stored even after a NACK, so the caller may use it only when the method returns true.
    imageId = OrvGetLe32(reply.raw + 6);
    return Finish(reply, result);
}

// Tells the device whether the image it asked for was found, sending 1 for "not found" and 0
// otherwise. The command goes out in both cases so that the device hears the outcome, but with
// notFound set the method returns false even if the device accepts it.
bool COrvCommWin::VerifyImage(bool notFound)
{
    OrvStatus reply;
    const uint8_t flag = notFound ? 1 : 0;
    if (!Exchange(kOrvVerifyImage, reply, kOrvShortReplySize, "WriteUsb failed in VerifyImage \n", &flag, 1))
        return false;
    bool result = !reply.IsNack();
    if (!result)
        LogText(log, "  Error: VerifyImage returned a NACK!");
    if (notFound) {
        LogText(log, "\nError: Image asked for by target does not exist!\n");
        result = false;
    }
    if (!HandlePendingMessages(reply)) {
        LogText(log, "HandlePendingMessages failed in VerifyImage \n");
        return false;
    }
    return result;
}

// Announces how many bytes are still to come, as a little-endian word: 0x1234 travels as 34 12 00
// 00. fastRequest only sets a flag in the frame.
bool COrvCommWin::DataHeader(uint32_t remaining, OrvStatus& reply, bool fastRequest)
{
    if (!HandlePendingMessages(reply)) {
        LogText(log, "HandlePendingMessages failed in DataHeader \n");
        return false;
    }
    reply.raw[3] = 0;
    // Counted up after the drain, since fetching a message puts sequence back to 0.
    ++sequence;
    uint8_t data[4];
    OrvPutLe32(data, remaining);
    const uint32_t n = Build(kOrvDataHeader, fastRequest ? kOrvFlagFast : 0, data, 4);
    if (!WriteUsb(m_frame.raw, n, reply, kOrvDataHeaderReplySize))
        return false;
    // Taken before the second drain, which clears byte 3 and may replace the whole reply.
    const bool result = !reply.IsNack();
    if (!HandlePendingMessages(reply)) {
        LogText(log, "HandlePendingMessages 2 failed in DataHeader \n");
        return false;
    }
    return result;
}

// Sends one chunk. In fast mode the raw bytes go out without a header and are acknowledged only
// when lastChunkAck is set; otherwise the chunk travels inside a command frame and each one is
// answered.
bool COrvCommWin::Data(uint32_t size, const uint8_t* chunk)
{
    OrvStatus reply;
    ++sequence;
    bool result = true;
    if (fastDownload) {
        // The frame is only the reference the acknowledgement is read for.
        Build(kOrvData, 0, nullptr, 0);
        OrvPutLe32(m_frame.raw + 4, size);
        if (!WriteUsbNoResp(chunk, size)) {
            result = false;
            // With an old driver there is no point in waiting for an acknowledgement. After other
            // write failures the acknowledgement is still read if one is due, but the result stays
            // false.
            if (oldDriver)
                return false;
        }
        if (lastChunkAck) {
            LogText(log, "\nRead USB in data command\n");
            if (!ReadUsb(reply, m_frame.raw, kOrvShortReplySize))
                return false;
            if (reply.IsNack()) {
                LogText(log, "\nError: Data returned a NACK!\n");
                result = false;
            }
        }
    }
    else {
        // A framed chunk has to fit the data area of one command; a larger one is refused before
        // anything is sent.
        if (size > kOrvCommandDataMax)
            return false;
        const uint32_t n = Build(kOrvData, 0, chunk, size);
        if (!WriteUsb(m_frame.raw, n, reply, kOrvShortReplySize))
            return false;
        if (reply.IsNack()) {
            LogText(log, "\nError: Data returned a NACK!\n");
            result = false;
        }
    }
    return Finish(reply, result);
}

bool COrvCommWin::Done()
{
    OrvStatus reply;
    reply.PresetPending();
    if (!HandlePendingMessages(reply) || !Exchange(kOrvDone, reply, kOrvShortReplySize, nullptr))
        return false;
    const bool result = !reply.IsNack();
    if (!result)
        LogText(log, "  Error: Done returned a NACK!");
    return Finish(reply, result);
}

bool COrvCommWin::Disconnect(OrvStatus& reply)
{
    if (!HandlePendingMessages(reply))
        return false;
    reply.raw[3] = 0;
    if (!Exchange(kOrvDisconnect, reply, kOrvShortReplySize, nullptr)) {
        // Sets byte 3 as well as returning false, so that a caller looking only at the reply also
        // sees the failure.
        reply.raw[3] = 1;
        return false;
    }
    return true;
}

bool COrvCommWin::PublicKey()
{
    OrvStatus reply;
    // The NACK test is an argument of Finish and so is evaluated before the drain can touch the
    // reply.
    return Exchange(kOrvPublicKey, reply, 10, nullptr) && Finish(reply, !reply.IsNack());
}

bool COrvCommWin::Password(OrvStatus& reply)
{
    if (!HandlePendingMessages(reply))
        return false;
    reply.raw[3] = 0;
    return Exchange(kOrvPassword, reply, 14, nullptr) && Finish(reply, !reply.IsNack());
}

bool COrvCommWin::SignedPassword()
{
    OrvStatus reply;
    return Exchange(kOrvSignedPassword, reply, kOrvShortReplySize, nullptr) && Finish(reply, !reply.IsNack());
}

// Fills version only when the device accepts the command. A reply length other than 4 is logged
// but does not stop the decoding. Data bytes 03 01 02 00 give 3.1.2, since the build number is
// little-endian; it is logged as signed, so 0xFFFF shows as -1.
bool COrvCommWin::GetProtocolVersion(OrvProtocolVersion& version)
{
    OrvStatus reply;
    if (!Exchange(kOrvGetProtocolVersion, reply, kOrvProtocolVersionReplySize, nullptr))
        return false;
    bool result = true;
    if (reply.IsNack()) {
        LogText(log, "Error: GetProtocolVersion returned a NACK!");
        result = false;
    }
    else {
        if (reply.Len() != 4)
            LogF(log, "nProtocolVersion returned LEN is not correct! LEN == %c\n", reply.Len());
        version.major = reply.raw[6];
        version.minor = reply.raw[7];
        version.build = OrvGetLe16(reply.raw + 8);
        LogF(log, "\nProtocolVersion: %d.%d.%d\n", version.major, version.minor, int(int16_t(version.build)));
    }
    HandlePendingMessages(reply);
    return result;
}

// Reads four little-endian words that follow each other from byte 6 to byte 21, which is where the
// expected length of 16 comes from. On a NACK parameters is left untouched. The closing drain does
// not affect the result.
bool COrvCommWin::GetParameters(OrvParameters& parameters)
{
    OrvStatus reply;
    if (!Exchange(kOrvGetParameters, reply, kOrvParametersReplySize, "  Error: WriteUsb failed in GetParameters!\n"))
        return false;
    bool result = true;
    if (reply.IsNack()) {
        LogText(log, "  Error: GetParameters returned a NACK!\n");
        result = false;
    }
    else {
        if (reply.Len() != 16)
            LogF(log, "GetParameters returned LEN is not correct! LEN == %c\n", reply.Len());
        parameters.bufferSize = OrvGetLe32(reply.raw + 6);
        parameters.rsvd1 = OrvGetLe32(reply.raw + 10);
        parameters.rsvd2 = OrvGetLe32(reply.raw + 14);
        parameters.rsvd3 = OrvGetLe32(reply.raw + 18);
        LogF(log, "Dump Flash Buffer Size: %d\n", int(parameters.bufferSize));
    }
    HandlePendingMessages(reply);
    return result;
}

bool COrvCommWin::UploadDataHeader(const uint8_t wire[16])
{
    OrvStatus reply;
    // Room for the error code a refusal carries.
    if (!Exchange(kOrvUploadDataHeader, reply, kOrvUploadHeaderReplySize, nullptr, wire, 16))
        return false;
    bool result = true;
    if (reply.IsNack()) {
        LogText(log, "  Error: UploadDataHeader returned a NACK!");
        if (reply.DataBytes() >= 4)
            LogF(log, "\nErrorCode in UploadData Header: %x\n", OrvGetLe32(reply.Data()));
        result = false;
    }
    HandlePendingMessages(reply);
    return result;
}

// Fetches one block in a single reply, header and data together, which is why length is held
// against the buffer size first. It bypasses Exchange, so ReadUsb checks only the command byte of
// the answer.
bool COrvCommWin::UploadData(OrvStatus& reply, uint8_t* destination, uint32_t length)
{
    if (length + kOrvStatusHeaderSize > kOrvStatusBufferSize)
        return false;
    HandlePendingMessages(reply);
    sequence = 0;
    const uint32_t n = Build(kOrvUploadData, 0, nullptr, 0);
    if (!WriteUsbNoResp(m_frame.raw, n))
        return false;
    if (!ReadUsb(reply, m_frame.raw, length + kOrvStatusHeaderSize))
        return false;
    if (reply.IsNack()) {
        LogText(log, "  \nError: Data returned a NACK!\n");
        return false;
    }
    const uint32_t got = reply.received > kOrvStatusHeaderSize ? reply.received - kOrvStatusHeaderSize : 0;
    // Copied before the drain reuses the reply. The smaller of what arrived and what was asked for
    // is taken; a short reply still returns true and leaves the rest of destination as it was.
    std::memcpy(destination, reply.Data(), std::min(got, length));
    HandlePendingMessages(reply);
    return true;
}

// ---- messages ----------------------------------------------------------------

bool COrvCommWin::GetOrvMessage(OrvStatus& reply)
{
    sequence = 0;
    const uint32_t n = Build(kOrvGetMessage, 0, nullptr, 0);
    reply.raw[3] = 0;
    bool result = true;
    if (!WriteUsb(m_frame.raw, n, reply, kOrvMessageReplySize)) {
        LogText(log, "\nWriteUsb failed in GetOrvMessage\n");
        result = false;
    }
    // An empty message gets the same non-zero byte 3 as a refused one; this is what ends the loop
    // in WaitReady.
    if (reply.Len() == 0 || reply.raw[3] != 0)
        reply.raw[3] = 1;
    if (reply.Flags() & kFlagReport) {
        if (!HandleMessageReport(reply)) {
            LogText(log, "HandleMessageReport failed");
            return false;
        }
    }
    else if (reply.Len() != 0) {
        const std::string text(reinterpret_cast<const char*>(reply.Data()), reply.DataBytes());
        // Two steps lead to the long timeout: the first code sets the marker value, and the second
        // has an effect only while that marker is in place. A text holding both goes straight to
        // 300000 ms because the checks run in this order.
        if (text.find("464c434e") != std::string::npos)
            transferTimeoutMs = kLongPhaseMark;
        if (text.find("00005a31") != std::string::npos && transferTimeoutMs == kLongPhaseMark)
            transferTimeoutMs = kLongPhaseTimeoutMs;
        Notify(kNotifyMessage, text);
        LogText(log, text);
    }
    else {
        LogText(log, "---\n");
    }
    FlushLog(log);
    return result;
}

// Fetches messages until the device is ready with none waiting. It also returns true when a reply
// is empty or refused, or when 120 seconds have passed, so true means the wait is over and not
// that a ready state was seen. The loop is entered only if the reply's status is 0 beforehand.
bool COrvCommWin::WaitReady(OrvStatus& reply, bool& fetchFailed)
{
    const uint64_t deadline = m_clock.NowMs() / 1000 + kReadyWaitSeconds;
    int notReady = 0;
    int announced = 0;
    while (reply.Status() == 0 && m_clock.NowMs() / 1000 < deadline) {
        if (!GetOrvMessage(reply)) {
            LogText(log, "GetOrvMessage failed\n");
            fetchFailed = true;
            return false;
        }
        uint8_t state = reply.raw[6];
        if (state == kOrvStateBusy && bootType == 2) {
            // The deadline is not checked in here. The loop ends on a ready state, an error state
            // or a failed fetch, and an exit request makes the fetch fail. The two-second pause is
            // also taken once after the ready state, before going on.
            for (;;) {
                if (!GetOrvMessage(reply)) {
                    LogText(log, "GetOrvMessage failed\n");
                    fetchFailed = true;
                    return false;
                }
                state = reply.raw[6];
                if (state > kOrvStateReady) {
                    LogText(log, "\nAbort because of MESSAGE ERRORCODE \n");
                    LogF(log, " ERROR CODE: %X\n", state);
                    return false;
                }
                m_clock.SleepMs(kBusyPauseMs);
                if (state == kOrvStateReady)
                    break;
            }
        }
        LogF(log, " Platform ready status: %X\n", state);
        if (state == kOrvStateDisconnect) {
            LogText(log, "Target requested disconnect!!!\n");
            return false;
        }
        if (state == kOrvStateReady && !reply.Pending())
            return true;
        if (reply.Status() != 0)
            break;
        // Messages the device announces are fetched at once, a burst of them
        // at a time.
        if (reply.Pending()) {
            // The first 16 announced messages in a row skip the pause; from the 17th on each one
            // waits, until a reply that announces nothing resets the count.
            if (++announced <= kAnnouncedBurst)
                continue;
        }
        else {
            announced = 0;
        }
        // Not ready yet (busy, or a message of another state): a short pause
        // before the next request. Asked what it runs, a device that keeps
        // saying so is given up after the exchange's tries.
        if (giveUpWhenNotReady && !reply.Pending() && ++notReady >= kWriteTries) {
            LogF(log, "\nTarget is not ready after %d requests\n", notReady);
            return false;
        }
        m_clock.SleepMs(kNotReadyPauseMs);
    }
    return true;
}

bool COrvCommWin::GetTargetMessage(OrvStatus& reply)
{
    bool fetchFailed = false;
    const bool result = WaitReady(reply, fetchFailed);
    FlushLog(log);
    return result;
}

// Empties the device's message queue between commands, and costs no traffic when the reply
// announces nothing. It returns false on an exit request, a failed fetch or a device that wants to
// disconnect.
bool COrvCommWin::HandlePendingMessages(OrvStatus& reply)
{
    // WaitReady skips its loop when the status is not 0, so a mark left by an earlier reply has to
    // go first. Callers must therefore have taken their NACK result already.
    reply.raw[3] = 0;
    if (Exiting()) {
        LogText(log, "\nAbort in HandlePendingMessages\n");
        return false;
    }
    if (!reply.Pending())
        return true;
    bool fetchFailed = false;
    if (!WaitReady(reply, fetchFailed))
        return false;
    LogText(log, "\nAfter GetTargetMessage\n");
    // The wait ends on a ready state without more messages, or on an empty
    // or refused reply; either way the drain is over (an empty reply that
    // still announced messages would otherwise be asked about for ever).
    return true;
}

// Decodes a binary report: byte 6 selects the kind and a little-endian word at byte 8 carries the
// value. Returning false fails the running command, which is what an error report (kind 1) does
// even when its code is unknown. Kinds without a case, such as 2, are accepted silently.
bool COrvCommWin::HandleMessageReport(OrvStatus& reply)
{
    if (bootType != 2)
        return true;
    const uint32_t value = OrvGetLe32(reply.raw + 8);
    const uint8_t kind = reply.raw[6];
    switch (kind) {
    case 0: {
        if (const char* text = LookupOrvNotification(value))
            LogText(log, Cut(Format("\nOrvlink Notification: %s 0x%X\n", text, value)));
        else
            LogText(log, Format("\nNotification Code: 0x%X\n", value));
        if (value == 11)
            Notify(kNotifyUeInfo, "Platform UE Info Operation Start ");
        else if (value == 12)
            Notify(kNotifyUeInfo, "Platform UE Info Operation Done");
        return true;
    }
    case 1: {
        if (const char* name = LookupOrvErrorCode(value)) {
            const std::string text = Cut(Format("\nOrvlink Error: %s\n", name));
            Notify(kNotifyMessage, text);
            NotifyDeviceError(text, int32_t(value));
            LogText(log, Cut(Format("\nOrvlink Error: %s : Errorcode is 0x%X\n", name, value)));
        }
        else {
            const std::string text = Format("\nUser customized ErrorCode: 0x%X\n", value);
            LogText(log, text);
            Notify(kNotifyMessage, text);
            NotifyDeviceError("User customized ErrorCode:", int32_t(value));
        }
        return false;
    }
    case 3:
    case 4: {
        const std::string text =
            kind == 3 ? Format("\nFlash_NandID: 0x%X\n", value) : Format("\nFlash_Size: 0x%X bytes\n", value);
        LogText(log, text);
        Notify(kNotifyMessage, text);
        if (device && device->engine)
            device->engine->DebugOutput("%s", text.c_str());
        return true;
    }
    case 5: {
        // This kind uses fixed offsets in the raw reply instead of value, and the fields are
        // printed in a different order from the one they arrive in.
        const uint8_t* p = reply.raw;
        const std::string text = Cut(Format(
            "\nFuse Information:ChipId:0x%X,RevisionID:0x%X,BRMode:%d,MMCSerialNumber:0x%X,DeviceUID:%s,"
            "OEMKeyHash:%s\n",
            OrvGetLe16(p + 58), p[60], int(OrvGetLe32(p + 50)), OrvGetLe32(p + 54), HexWords(p + 42, 2).c_str(),
            HexWords(p + 10, 8).c_str()));
        LogText(log, text);
        Notify(kNotifyFuseInfo, text);
        return true;
    }
    case 6:
        return UeInformation(reply);
    default:
        return true;
    }
}

// Collects a record that arrives in several messages; ueRecord and ueLength carry the state from
// one call to the next. Each fragment has its byte count in byte 7 and its data from byte 10 on.
// One carrying more data than the remaining room is left out as a whole.
bool COrvCommWin::UeInformation(const OrvStatus& reply)
{
    const uint32_t dataBytes = reply.DataBytes();
    const uint32_t room = kUeDataSize - ueLength;
    if (ueLength != kUeDataSize && dataBytes >= 4 && dataBytes - 4 <= room) {
        // Never more than the fragment carries or the record holds, whatever
        // its byte count says.
        const uint32_t n = std::min({uint32_t(reply.raw[7]), dataBytes - 4, room});
        std::memcpy(ueRecord + ueLength, reply.raw + 10, n);
        ueLength += n;
    }
    // Bytes 8 and 9 are equal on the last fragment; until then there is nothing to check or show.
    // Without a verify hook the finished record is accepted without a notification.
    if (reply.raw[8] != reply.raw[9])
        return true;
    const HostHooks* hooks = Hooks();
    if (!hooks || !hooks->VerifyUEInfoFun)
        return true;
    UeRecord record{};
    std::memcpy(record.bytes, ueRecord, kUeDataSize);
    if (device) {
        const std::string& port = device->portName;
        // Writes the port name behind the device data as 16-bit characters: each one goes into the
        // low byte and the zeroed record supplies the high byte. For a name starting with "CO", C
        // lands at kUeDataSize and O two bytes later. At most 259 characters are copied.
        for (size_t i = 0; i < port.size() && i < 259; ++i)
            record.bytes[kUeDataSize + 2 * i] = uint8_t(port[i]);
    }
    std::memcpy(ueRecord, record.bytes, sizeof(record.bytes));
    if (!hooks->VerifyUEInfoFun(record)) {
        LogText(log, "UEInfoVerifyFun data mismatch\n");
        Notify(kNotifyAbort, "Customized preamble data don't match");
        return false;
    }
    const uint8_t* ue = ueRecord;
    std::string emmc;
    for (int i = 48; i < 64; ++i)
        emmc += Format("%02X", ue[i]);
    const std::string text =
        Cut(Format("\nUE Information:OEMKeyHash:%s\n eMMCInfo:%s\n", HexWords(ue, 8).c_str(), emmc.c_str()) +
            Format("\n EmmcSize:0x%X(MB), DDRSize:0x%X(MB) ,DeviceUID:%s,BRMode:%d,ChipID:0x%04X,RevisionID:0x%02X\n",
                   OrvGetLe32(ue + 72), OrvGetLe32(ue + 76), HexWords(ue + 32, 2).c_str(), int(OrvGetLe32(ue + 40)),
                   OrvGetLe16(ue + 44), ue[46]));
    Notify(kNotifyUeInfo, text);
    LogText(log, text);
    return true;
}

}  // namespace burnhold_engine
