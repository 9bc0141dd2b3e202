/*
 * Speaks the command and reply protocol with one USB device. A command is usually built in
 * m_command and written by WriteUSB, then its reply is read into an OrvStatus, often the shared
 * m_reply, and tested for a NACK. A reply may announce waiting messages; HandlePendingMessages
 * fetches them into that same reply, so whatever a method needs from it has to be taken out first.
 * SendResetSeq restarts the sequence number, while DataHeader and Data count it up. The exit flag
 * and a missing device are checked before each transfer.
 */
#include "download/linux/orv_comm.h"

#include "imagetools/base/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

// GetTargetMessage uses this number too, as its limit of not-ready answers.
constexpr int kReadTries = 10;
constexpr int kWriteTries = 10;
constexpr int kNoRspWriteTries = 20;
constexpr int kOpenTries = 10;
constexpr unsigned kNotReadyPauseMs = 10;
// Messages a device announces one after the other are fetched without a
// pause up to this many; one that announces more for ever is paused too.
constexpr int kAnnouncedBurst = 16;

}  // namespace

COrvComm::COrvComm(UsbBackend& backend, Clock& clock) : m_backend(backend), m_clock(clock) {}

void COrvComm::SetPortKind(int portKind)
{
    // GetOrvMessage asks the device for messages only with kind 0; a value other than 0 or 1
    // becomes -1.
    m_portKind = (portKind == 0 || portKind == 1) ? portKind : -1;
}

void COrvComm::SetPacketSize(uint32_t size)
{
    // Rounds the low 16 bits of size up to a multiple of 64 and takes off 8: 1000 becomes 1063,
    // masked to 1024, hence 1016. The mask keeps bit 16, so 65535 can round up to 65536 and gives
    // 65528.
    m_packetSize = (((size & 0xFFFF) + 63) & 0x1FFC0) - 8;
}

// Reads the flag when set is false and stores value when it is true. After storing, the result is
// true whatever the value, so it must not be taken for the new state.
bool COrvComm::FastDownload(bool set, bool value)
{
    if (!set)
        return m_fastDownload;
    m_fastDownload = value;
    return true;
}

bool COrvComm::FastDownloadAck(bool set, bool value)
{
    if (!set)
        return m_fastDownloadAck;
    m_fastDownloadAck = value;
    return true;
}

void COrvComm::Log(const char* format, ...)
{
    if (!m_log)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(m_log, format, args);
    va_end(args);
}

// The text is formatted first and passed on as a plain string argument, so a percent sign in it is
// not read as a format again. Lines are cut at 1023 characters.
void COrvComm::Console(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    PrintLog("%s", line);
}

void COrvComm::Flush()
{
    if (m_log)
        std::fflush(m_log);
}

void COrvComm::ReportNack(const char* text, bool console, bool log)
{
    if (console)
        Console("%s\n", text);
    if (log)
        Log("%s\n", text);
}

// ---- port and transfers -------------------------------------------------

bool COrvComm::OpenUsbPort()
{
    Log("\ntry to openUsbPort:%s....\n", m_devNode.path);
    bool opened = false;
    for (int attempt = 1; attempt <= kOpenTries; ++attempt) {
        if (m_backend.OpenUsbDevice(m_devNode)) {
            opened = true;
            // CloseUsbPort does not reset this, so it tells that the port has been open at some
            // time, not that it is open now.
            m_wasOpened = true;
            break;
        }
        Console("open: %s\n", std::strerror(errno));
        m_clock.SleepUs(500);
        if (attempt == kOpenTries)
            Log("\nopenUsbPort  timeout\n");
        else
            Console("\nRetry openning");
    }
    Log("\nopenUsbPort  m_fdUsb = %s....\n", m_devNode.path);
    return opened;
}

bool COrvComm::CloseUsbPort()
{
    // Closing a port that is not open does nothing and still succeeds. The path is copied first so
    // that the message does not depend on what closing leaves in the node.
    if (m_devNode.fd >= 0) {
        char path[sizeof(m_devNode.path)];
        std::memcpy(path, m_devNode.path, sizeof(path));
        m_backend.CloseUsbDevice(m_devNode);
        Console("\nCloseUsbPort devName = %s....\n", path);
    }
    return true;
}

// The gate before each transfer. The exit flag is tested first, so a stopped session reports its
// end and not a missing device; a null text keeps that channel quiet.
bool COrvComm::TransferAllowed(const char* consoleText, const char* logText)
{
    if (m_exit.load() == 1) {
        Log("Thread is to be exit");
        return false;
    }
    if (m_devNode.fd == -1) {
        if (consoleText)
            Console("%s", consoleText);
        if (logText)
            Log("%s", logText);
        return false;
    }
    return true;
}

// Succeeds as soon as at least one byte came, so the reply may be shorter than `length`;
// reply.received holds the real count, which UploadData tests. Once the gate is passed the reply
// is cleared, and its old contents are lost even if the read then fails.
bool COrvComm::ReadUSB(OrvStatus& reply, uint32_t length)
{
    if (!TransferAllowed("  Error: device is not exist!\n", "\n Error: device is not exist!\n"))
        return false;
    reply.Clear();
    if (length > sizeof(reply.raw)) {
        Log("\nError: ReadUSB asked for %u bytes\n", length);
        return false;
    }
    reply.MarkWritten(length);
    int failures = 0;
    int error = 0;
    while (true) {
        errno = 0;
        // A slice that only timed out is not a failure: the device may still
        // be busy, and the read waits on until data come or the session is
        // stopped. A session told to give up on silence counts each slice as
        // one of its tries.
        const int n = m_backend.SlicedRead(m_devNode, reply.raw, static_cast<int>(length), m_exit,
                                           m_giveUpOnSilence ? 1 : 0);
        if (n > 0) {
            reply.received = static_cast<uint32_t>(std::min<long>(n, static_cast<long>(length)));
            return true;
        }
        // An empty return is given error 0, so that no unrelated errno is reported for it.
        error = n < 0 ? errno : 0;
        // A cancelled read means the session was stopped; it ends at once and does not use up the
        // remaining tries.
        if (n < 0 && error == ECANCELED) {
            Log("Thread is to be exit");
            return false;
        }
        // Errors and empty returns count alike, and the tenth of them ends the read.
        if (++failures >= kReadTries)
            break;
        m_clock.SleepMs(1);
    }
    Log("Error: ReadUSB failed with error %s.errno = %d\n", std::strerror(error), error);
    Console("Error: ReadUSB failed with error %s.errno = %d\n", std::strerror(error), error);
    return false;
}

bool COrvComm::WriteUSB(const uint8_t* frame, uint32_t length)
{
    if (!TransferAllowed("\nError: device is not exist\n", nullptr))
        return false;
    int error = 0;
    if (WriteTries(frame, length, kWriteTries, true, error))
        return true;
    // -1 means that WriteTries stopped for the exit flag and has already logged it, so nothing is
    // added.
    if (error != -1)
        Console("Error: Write failed with error %s.\n", std::strerror(error));
    return false;
}

// Also used where a reply does follow, as in UploadData and acknowledged fast downloads. It
// differs from WriteUSB in making 20 tries where that makes 10, and in reporting only once they
// are used up.
bool COrvComm::WriteUSBWithNoRsp(const uint8_t* data, uint32_t length)
{
    if (!TransferAllowed(nullptr, "\n  Error: device is not exist!\n"))
        return false;
    int error = 0;
    if (WriteTries(data, length, kNoRspWriteTries, false, error))
        return true;
    if (error != -1) {
        Console("Error: Write failed with error: %s,ErrorCode:%d.\n", std::strerror(error), error);
        Log("Error: Write failed with error: %s,ErrorCode:%d.\n", std::strerror(error), error);
    }
    return false;
}

// Up to `tries` bulk writes 1 ms apart; error is the last errno, or -1 when
// the exit flag ended the tries.
bool COrvComm::WriteTries(const uint8_t* data, uint32_t length, int tries, bool reportEach, int& error)
{
    for (int failures = 0; failures < tries; ++failures) {
        // The exit flag is looked at between tries only, because TransferAllowed has tested it
        // just before the first.
        if (failures > 0) {
            m_clock.SleepMs(1);
            if (m_exit.load() == 1) {
                Log("Thread is to be exit");
                error = -1;
                return false;
            }
        }
        errno = 0;
        // A return of 0 counts as written; a negative one is a failed try.
        if (m_backend.SlicedWrite(m_devNode, data, static_cast<int>(length), m_exit, m_giveUpOnSilence ? 1 : 0) >= 0)
            return true;
        error = errno;
        if (error == ECANCELED) {
            Log("Thread is to be exit");
            error = -1;
            return false;
        }
        if (reportEach) {
            Log("\nError: write failed and return -1\n");
            Console("\nError: write failed and return -1 iMsgCnt=%d\n", failures);
            m_clock.SleepUs(200);
        }
    }
    return false;
}

// A size of 0 from Build means there is no frame, and nothing is sent. The frame lives in the
// shared m_command, so each command overwrites the one before.
bool COrvComm::Send(uint8_t cmd, uint8_t seq, uint8_t flags, const uint8_t* data, uint32_t length)
{
    const size_t n = m_command.Build(cmd, seq, flags, data, length);
    if (n == 0)
        return false;
    return WriteUSB(m_command.raw, static_cast<uint32_t>(n));
}

// DataHeader and Data count up before they send, so after this reset the first DataHeader carries
// 1 and the Data after it 2, as long as no message is fetched in between.
bool COrvComm::SendResetSeq(uint8_t cmd, const uint8_t* data, uint32_t length)
{
    m_seq = 0;
    return Send(cmd, m_seq, 0, data, length);
}

// ---- commands -------------------------------------------------------------

bool COrvComm::SendPreamble(bool /*customised*/)
{
    // The preamble goes out as it stands, without a command frame, which is why it is written
    // directly and not through Send.
    m_seq = 0;
    if (!WriteUSB(kOrvPreamble, sizeof(kOrvPreamble)))
        return false;
    if (!ReadUSB(m_reply, kOrvPreambleReplySize))
        return false;
    const uint8_t* r = m_reply.raw;
    if (r[0] != kOrvPreamble[0] && r[1] != kOrvPreamble[1] && r[2] != kOrvPreamble[2]) {
        ReportNack("SendPreamble returned a wrong status", true, true);
        return false;
    }
    if (m_reply.IsNack()) {
        ReportNack("Error: SendPreamble returned a NACK!", true, true);
        return false;
    }
    if (m_verbose)
        Log("ReadUSB is ok in sending preamble...\n");
    return true;
}

bool COrvComm::GetVersion(OrvStatus& reply)
{
    // HandlePendingMessages loops only while the reply says pending, hence the preset before it.
    // Nothing is drained after the version reply, since that could overwrite what the caller is
    // about to read.
    reply.PresetPending();
    HandlePendingMessages(reply);
    if (!SendResetSeq(kOrvGetVersion) || !ReadUSB(reply, kOrvGetVersionReplySize))
        return false;
    if (reply.IsNack()) {
        ReportNack("Error: GetVersion returned a NACK!", true, true);
        return false;
    }
    return true;
}

bool COrvComm::GetBadBlockInfo(OrvStatus& reply)
{
    return LoaderReport(kOrvGetBadBlockInfo, kOrvBadBlockReplySize, reply, "Error: GetBadBlockInfo returned a NACK!",
                        true);
}

bool COrvComm::GetImageCrc(OrvStatus& reply)
{
    return LoaderReport(kOrvGetImageCrc, kOrvImageCrcReplySize, reply, "Error: GetImageCrc returned a NACK!", false);
}

// The boot loader's reports; a boot ROM has none and is not asked.
bool COrvComm::LoaderReport(uint8_t cmd, uint32_t replySize, OrvStatus& reply, const char* nackText, bool console)
{
    // The result is true although the reply was not touched, so true alone does not prove that a
    // report came.
    if (m_bootType != 2)
        return true;
    reply.PresetPending();
    HandlePendingMessages(reply);
    if (!SendResetSeq(cmd) || !ReadUSB(reply, replySize))
        return false;
    const bool nack = reply.IsNack();
    if (nack)
        ReportNack(nackText, console, true);
    Flush();
    return !nack;
}

bool COrvComm::SelectImage(uint32_t& imageId)
{
    // SelectImage neither uses nor changes the sequence counter.
    if (!Send(kOrvSelectImage, 0, 0, nullptr, 0) || !ReadUSB(m_reply, kOrvSelectImageReplySize))
        return false;
    // The NACK and the image id are both taken before the drain, which sets the status byte to ACK
    // and may overwrite the rest. The id is stored even after a NACK.
    const bool nack = m_reply.IsNack();
    if (nack)
        ReportNack("Error: SelectImage returned a NACK!", true, true);
    imageId = DecodeSelectImage(m_reply);
    HandlePendingMessages(m_reply);
    return !nack;
}

// Tells the device in one byte whether the image it asked for exists, 1 meaning that it does not.
// With notFound the device still gets its answer, but the result is false even if it accepts.
bool COrvComm::VerifyImage(bool notFound)
{
    const uint8_t flag = notFound ? 1 : 0;
    if (!SendResetSeq(kOrvVerifyImage, &flag, 1) || !ReadUSB(m_reply, kOrvShortReplySize))
        return false;
    if (m_reply.IsNack()) {
        Console("\nError: VerifyImage returned a NACK!\n");
        Log("\nError: VerifyImage returned a NACK!");
        return false;
    }
    HandlePendingMessages(m_reply);
    if (notFound) {
        Console("\nError: Image asked for by target does not exist!\n");
        Log("\nError: Image asked for by target does not exist!");
        return false;
    }
    return true;
}

bool COrvComm::DataHeader(uint32_t remaining, OrvStatus& reply, bool fast)
{
    HandlePendingMessages(reply);
    reply.raw[3] = 0;
    // Counted after the drain, because fetching a message sets m_seq back to 0.
    ++m_seq;
    if (m_verbose)
        Log("\nDataHeader command, uiRemainingData size:%d\n", static_cast<int>(remaining));
    uint8_t data[4];
    OrvPutLe32(data, remaining);
    if (!Send(kOrvDataHeader, m_seq, fast ? kOrvFlagFast : 0, data, sizeof(data)))
        return false;
    if (m_platformType == 13)
        m_clock.SleepMs(20);
    if (!ReadUSB(reply, kOrvDataHeaderReplySize))
        return false;
    if (reply.IsNack()) {
        ReportNack("Error: DataHeader returned a NACK!", true, true);
        return false;
    }
    // A grant of nothing would have the transfer wait for ever.
    if (remaining > 0 && DecodeDataHeaderGrant(reply) == 0) {
        Log("Error: DataHeader granted no bytes!\n");
        return false;
    }
    // The caller reads the grant and the fast flag from this reply, so
    // messages that it announces are drained through a reply of our own.
    if (reply.Pending()) {
        m_reply = reply;
        HandlePendingMessages(m_reply);
    }
    return true;
}

bool COrvComm::Data(const uint8_t* chunk, uint32_t size)
{
    // Fast chunks go out without a frame and so carry no number, yet they are counted like framed
    // ones.
    ++m_seq;
    if (m_fastDownload) {
        if (!WriteUSBWithNoRsp(chunk, size))
            return false;
        if (m_fastDownloadAck) {
            if (!ReadUSB(m_reply, kOrvShortReplySize))
                return false;
            // A refused last chunk is a refused image, whatever the reply
            // echoes.
            if (m_reply.IsNack())
                return false;
        }
        else {
            // No reply was read, so m_reply still holds an older one and must not be drained here.
            return true;
        }
    }
    else {
        if (!Send(kOrvData, m_seq, 0, chunk, size) || !ReadUSB(m_reply, kOrvShortReplySize))
            return false;
        // A refused chunk is not part of the image.
        if (m_reply.IsNack())
            return false;
    }
    HandlePendingMessages(m_reply);
    return true;
}

bool COrvComm::Done()
{
    // A caller has to look at both the result and this flag: a NACK as the first reply gives true
    // with the flag set, while after a repeated Done it gives false with the flag set.
    m_doneRefused = false;
    m_reply.PresetPending();
    HandlePendingMessages(m_reply);
    if (!SendResetSeq(kOrvDone) || !ReadUSB(m_reply, kOrvShortReplySize))
        return false;
    if (m_reply.Cmd() != kOrvDone) {
        // A late reply of an earlier command: ask again and read both the
        // late Done reply and the new one.
        if (!SendResetSeq(kOrvDone) || !ReadUSB(m_reply, kOrvShortReplySize) ||
            !ReadUSB(m_reply, kOrvShortReplySize))
            return false;
        if (m_reply.Cmd() != kOrvDone)
            return false;
        if (m_reply.IsNack()) {
            m_doneRefused = true;
            Console("Error: Done returned a NACK!\n");
            Log("Error: Done returned a NACK!");
            return false;
        }
    }
    // The draining below reuses the reply, so the refusal is kept first.
    m_doneRefused = m_reply.IsNack();
    HandlePendingMessages(m_reply);
    return true;
}

// After a NACK the waiting messages are drained and the command is sent once more, but no further.
// If the exchange itself fails, the status byte is set to NACK, so a caller that looks only at the
// reply does not find an old ACK.
bool COrvComm::Disconnect(OrvStatus& reply)
{
    HandlePendingMessages(reply);
    bool ok = SendResetSeq(kOrvDisconnect) && ReadUSB(reply, kOrvShortReplySize);
    if (ok && reply.IsNack()) {
        reply.raw[3] = kOrvAck;
        HandlePendingMessages(reply);
        ok = SendResetSeq(kOrvDisconnect) && ReadUSB(reply, kOrvShortReplySize);
    }
    if (ok)
        HandlePendingMessages(reply);
    else
        reply.raw[3] = kOrvNack;
    return ok;
}

// True means that an answer came, even a NACK. `version` may be null and is filled only on an ACK;
// a wrong LEN is logged, but the fields are still taken.
bool COrvComm::GetProtocolVersion(OrvProtocolVersion* version)
{
    if (!SendResetSeq(kOrvGetProtocolVersion) || !ReadUSB(m_reply, kOrvProtocolVersionReplySize))
        return false;
    if (m_reply.Status() == kOrvAck && version) {
        if (m_reply.Len() != 4)
            Log("nProtocolVersion returned LEN is not correct! LEN == %c\n", m_reply.Len());
        version->major = m_reply.raw[6];
        version->minor = m_reply.raw[7];
        // The bytes 01 02 give 0x0201 = 513 when m_littleEndian is set and, swapped, 0x0102 = 258
        // when it is not.
        const uint16_t build = OrvGetLe16(m_reply.raw + 8);
        version->build = m_littleEndian ? build : static_cast<uint16_t>((build >> 8) | (build << 8));
        Log("\nProtocolVersion: %d", version->major);
        Log(".%d", version->minor);
        Log(".%d\n", static_cast<int16_t>(version->build));
        Flush();
    }
    else if (m_reply.IsNack()) {
        Log("  Error: GetProtocolVersion returned a NACK!\n");
        Flush();
    }
    HandlePendingMessages(m_reply);
    return true;
}

// As in GetProtocolVersion, true only says that an answer came: after a NACK `parameters` keeps
// its old values.
bool COrvComm::GetParameters(OrvParameters& parameters)
{
    if (!SendResetSeq(kOrvGetParameters) || !ReadUSB(m_reply, kOrvParametersReplySize))
        return false;
    if (m_reply.Status() == kOrvAck) {
        if (m_reply.Len() != 16)
            Log("GetParameters returned LEN is not correct! LEN == %c\n", m_reply.Len());
        // The data begin at byte 6, so the four words at 6, 10, 14 and 18 make up the 16 bytes
        // that LEN is compared with.
        parameters.bufferSize = OrvGetLe32(m_reply.raw + 6);
        parameters.rsvd1 = OrvGetLe32(m_reply.raw + 10);
        parameters.rsvd2 = OrvGetLe32(m_reply.raw + 14);
        parameters.rsvd3 = OrvGetLe32(m_reply.raw + 18);
        Log("\nBuffer Size: %d", static_cast<int>(parameters.bufferSize));
        Log("\nRsvd1: %d", static_cast<int>(parameters.rsvd1));
        Log("\nRsvd2: %d", static_cast<int>(parameters.rsvd2));
        Log("\nRsvd3: %d\n", static_cast<int>(parameters.rsvd3));
    }
    else if (m_reply.Status() == kOrvNack) {
        Log("  Error: GetParameters returned a NACK!");
        Flush();
    }
    HandlePendingMessages(m_reply);
    return true;
}

bool COrvComm::UploadDataHeader(const uint8_t areaWire[16])
{
    if (!SendResetSeq(kOrvUploadDataHeader, areaWire, 16) || !ReadUSB(m_reply, kOrvUploadHeaderReplySize))
        return false;
    // Kept because the drain at the end overwrites the status byte.
    const bool nack = m_reply.IsNack();
    if (nack) {
        Log("  Error: UploadDataHeader returned a NACK!");
        // An error code is read only when the reply says it carries data. A code that the table
        // does not know is still logged as a number.
        if (m_reply.Len() != 0) {
            const uint32_t code = OrvGetLe32(m_reply.raw + 6);
            Log("\nErrorCode in UploadData Header: %x\n", code);
            for (size_t i = 0; i < OrvErrorCodeTableSize; ++i) {
                if (OrvErrorCodeTable[i].code == code) {
                    Console("Code: %s\n", OrvErrorCodeTable[i].text);
                    Console("0x%x\n", code);
                }
            }
        }
    }
    Flush();
    HandlePendingMessages(m_reply);
    return !nack;
}

bool COrvComm::UploadData(uint8_t* destination, uint32_t length, OrvStatus& reply)
{
    // A device buffer of 6 bytes or less leaves no room for data (or wraps
    // to a huge size): refused instead of looping or overrunning the reply.
    if (length == 0 || length > kOrvCommandDataMax) {
        Log("Error: UploadData of %u bytes does not fit a reply\n", length);
        return false;
    }
    HandlePendingMessages(reply);
    m_seq = 0;
    const size_t n = m_command.Build(kOrvUploadData, m_seq, 0, nullptr, 0);
    if (!WriteUSBWithNoRsp(m_command.raw, static_cast<uint32_t>(n)) ||
        !ReadUSB(reply, static_cast<uint32_t>(kOrvStatusHeaderSize + length)))
        return false;
    if (reply.IsNack()) {
        Log("Error: Data returned a NACK!");
        return false;
    }
    // The LEN byte cannot hold the size; the transfer's own count tells
    // whether every byte asked for came. A short chunk would leave a hole
    // of zeros in the saved flash data.
    if (reply.received < kOrvStatusHeaderSize + length) {
        Log("Error: UploadData returned %u of %u bytes!\n",
            reply.received > kOrvStatusHeaderSize ? reply.received - static_cast<uint32_t>(kOrvStatusHeaderSize) : 0,
            length);
        return false;
    }
    // Copied only when every byte came, so a failure leaves the destination untouched, and before
    // the drain, which reuses the reply.
    std::memcpy(destination, reply.raw + kOrvStatusHeaderSize, length);
    HandlePendingMessages(reply);
    Flush();
    return true;
}

// ---- messages -------------------------------------------------------------

bool COrvComm::GetOrvMessage(OrvStatus& reply)
{
    m_seq = 0;
    const size_t n = m_command.Build(kOrvGetMessage, m_seq, 0, nullptr, 0);
    // Set before asking: with a port kind other than 0 the method returns true without a request,
    // and this NACK is what ends the loops in GetTargetMessage and HandlePendingMessages.
    reply.raw[3] = kOrvNack;
    if (m_portKind != 0)
        return true;
    if (!WriteUSB(m_command.raw, static_cast<uint32_t>(n))) {
        Log("\nWriteUsb failed in GetOrvMessage\n");
        return false;
    }
    if (!ReadUSB(reply, kOrvMessageReplySize))
        return false;
    // Messages are decoded for boot type 2 alone; otherwise the raw reply is left to
    // GetTargetMessage, which looks at its state byte.
    if (m_bootType != 2)
        return true;
    const OrvMessage message = DecodeOrvMessage(reply);
    switch (message.kind) {
    case kOrvMessageNotification:
        if (const char* text = LookupOrvNotification(message.value))
            Log("\nOrvlink Notification: %s 0x%X\n", text, message.value);
        else
            Log("\nNotification Code: 0x%X\n", message.value);
        return true;
    // An error message gives false although the transfer worked. HandlePendingMessages ignores
    // that result and goes on while the reply is an ACK that announces more.
    case kOrvMessageError:
        if (const char* name = LookupOrvErrorCode(message.value))
            Log("\nOrvlink Error: %s : Errorcode is 0x%X\n", name, message.value);
        else
            Log("\nUser customized ErrorCode: 0x%X\n", message.value);
        return false;
    case kOrvMessageNandId:
        Log("\nFlash_NandID: 0x%X\n", message.value);
        return true;
    case kOrvMessageFlashSize:
        Log("\nFlash_Size: 0x%X bytes\n", message.value);
        return true;
    default:
        return true;
    }
}

// Asks for messages until the device is ready with nothing more announced, requests a disconnect
// or answers without an ACK. The last case also returns true, which is why HandlePendingMessages
// tests the status afterwards.
bool COrvComm::GetTargetMessage(OrvStatus& reply)
{
    unsigned waitedMs = 0;
    int notReady = 0;
    int announced = 0;
    while (waitedMs < 120 && reply.Status() == kOrvAck) {
        Log("\n GetOrvMessage...\n");
        if (!GetOrvMessage(reply))
            return false;
        uint8_t state = reply.raw[6];
        bool slept = false;
        if (state == kOrvStateBusy && m_bootType == 2) {
            // A busy boot loader is asked a second time at once. Unless that answer requests a
            // disconnect, the long pause follows whatever the new state is.
            GetOrvMessage(reply);
            state = reply.raw[6];
            if (state != kOrvStateDisconnect) {
                Log("\n usleep(2000000) in GetOrvMessage...\n");
                // One such pause takes waitedMs from 0 to 2000, past the limit of 120, so the next
                // test of the loop ends it unless this answer already did. The 10 ms pauses below
                // are not counted.
                waitedMs += 2000;
                m_clock.SleepMs(2000);
                slept = true;
            }
        }
        Log(" Platform ready status: %X\n", state);
        if (state == kOrvStateDisconnect) {
            Log("Target requested disconnect!!!\n");
            return false;
        }
        if (state == kOrvStateReady && !reply.Pending())
            return true;
        if (slept)
            continue;
        // Messages the device announces are fetched at once, a burst of them
        // at a time.
        if (reply.Pending()) {
            // In an unbroken run of announcing answers the first 16 are followed by the next
            // request at once, and from the 17th on each is followed by a 10 ms pause. An answer
            // that announces nothing starts the count anew.
            if (++announced <= kAnnouncedBurst)
                continue;
        }
        else {
            announced = 0;
        }
        // Not ready yet: an empty answer, busy or a message of any other
        // state. A short pause, so that a device that keeps saying so, or
        // chatters, does not hold a whole core; the question gives up on it
        // after its tries.
        if (m_giveUpOnSilence && !reply.Pending() && ++notReady >= kReadTries) {
            // Reached at the tenth not-ready answer, after at least nine pauses of 10 ms.
            // Announced messages in between do not reset the count.
            Log("\nTarget is not ready after %d requests\n", notReady);
            return false;
        }
        m_clock.SleepMs(kNotReadyPauseMs);
    }
    return true;
}

// Fetches announced messages into `reply` until none is left or the status is no longer ACK;
// failures are not passed back. The status byte is overwritten even when nothing is pending, so
// callers have to test for a NACK before they call this.
void COrvComm::HandlePendingMessages(OrvStatus& reply)
{
    // GetTargetMessage asks only while the status is ACK; a NACK left over from the command would
    // end the loop before a single message was fetched.
    reply.raw[3] = kOrvAck;
    while (reply.Pending()) {
        GetTargetMessage(reply);
        if (reply.Status() != kOrvAck)
            break;
    }
}
