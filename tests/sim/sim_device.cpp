/*
 * Plays the device end of the download protocol as a state machine driven by Write and Read. Write
 * takes a preamble, a command frame or raw image data, updates the image, upload or message state,
 * and queues a reply; Read hands out the oldest reply. Configured faults cut in along the way,
 * mostly in QueueReply after the command has taken effect. Nothing here sleeps: the time a
 * transfer would take is returned through waitUs. An image goes through DataHeader, its data and
 * then Done, and protocol slips by the host are collected in m_errors.
 */
#include "sim/sim_device.h"

#include "sim/sim_bus.h"
#include "sim/sim_jtag.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kAck = 0;
constexpr uint8_t kNack = 1;
constexpr uint8_t kPendingFlag = 0x01;
constexpr uint8_t kReportFlag = 0x02;
// The same bit is a request in the host's DataHeader flags and a grant in the reply's flags.
constexpr uint8_t kFastFlag = 0x04;
constexpr uint32_t kUnknownProtocolCmd = 0x9B;
constexpr uint32_t kDownloadError = 0x91;

// Six bytes: the kind, a zero, then the value little-endian, so kind 2 with value 0x100 gives 02
// 00 00 01 00 00.
std::vector<uint8_t> MessageData(const SimMessage& message)
{
    std::vector<uint8_t> data{message.kind, 0};
    AppendU32(data, message.value);
    return data;
}

}  // namespace

// The content is a pure function of place, so a test can compute the expected bytes without
// storing a flash image. Type 1 ignores the partition. Type 0, partition 0, address 0x1234 gives
// 0x34 ^ 0x12 = 0x26.
uint8_t FlashByte(uint8_t type, uint8_t partition, uint64_t address)
{
    const uint8_t p = type == 1 ? 0xDD : partition;
    return static_cast<uint8_t>(address ^ (address >> 8) ^ (address >> 16) ^ (p * 0x3Bu));
}

uint8_t SpareByte(uint64_t page, uint32_t index)
{
    return static_cast<uint8_t>(0xF0 ^ (page + index));
}

std::vector<uint8_t> UploadStream(const uint8_t areaWire[16], uint32_t pageSize, uint32_t offsetUnit)
{
    const uint8_t type = areaWire[0];
    const uint8_t partition = areaWire[2];
    const uint64_t start = static_cast<uint64_t>(ReadU32(areaWire + 4)) * offsetUnit;
    // Byte 15 of the request carries bits 32 to 39 of the size.
    const uint64_t size = ReadU32(areaWire + 8) | (static_cast<uint64_t>(areaWire[15]) << 32);
    const bool spare = areaWire[12] == 1 && pageSize != 0;
    std::vector<uint8_t> out;
    for (uint64_t i = 0; i < size; ++i) {
        out.push_back(FlashByte(type, partition, start + i));
        // Spare bytes follow each full page counted from the start of the upload, and a partial
        // last page gets none. With 2048-byte pages, 5000 bytes contain two full pages, so 2 * 64
        // spare bytes are added and the stream is 5128 bytes long.
        if (spare && (i + 1) % pageSize == 0) {
            const uint64_t page = (start + i) / pageSize;
            for (uint32_t j = 0; j < pageSize / 32; ++j)
                out.push_back(SpareByte(page, j));
        }
    }
    return out;
}

SimDevice::SimDevice(SimBus& bus, SimDeviceConfig config, std::string path)
    : m_bus(bus), m_config(std::move(config)), m_path(std::move(path))
{
    m_busyLeft = m_config.busyPolls;
}

int SimDevice::CommandCount(int cmd) const
{
    const auto it = m_counts.find(cmd);
    return it == m_counts.end() ? 0 : it->second;
}

// A fault with cmd -1 fits every command, and one with nth 0 fits every occurrence. The first
// match in configuration order wins. Nothing is used up here, so the same fault can match again;
// the pointer refers into m_config.
SimFault* SimDevice::FindFault(const char* type, int cmd, int nth)
{
    for (SimFault& fault : m_config.faults) {
        if (fault.type == type && (fault.cmd == -1 || fault.cmd == cmd) && (fault.nth == 0 || fault.nth == nth))
            return &fault;
    }
    return nullptr;
}

bool SimDevice::OpenFails(int* error)
{
    return TransientError("open_error", error);
}

// Unlike FindFault this consumes the fault: a count of 2 fails two calls and then lets them
// through. Command and occurrence are not looked at, and an error of 0 is reported as EIO.
bool SimDevice::TransientError(const char* type, int* error)
{
    for (SimFault& fault : m_config.faults) {
        if (fault.type == type && fault.count > 0) {
            --fault.count;
            *error = fault.error ? fault.error : EIO;
            return true;
        }
    }
    return false;
}

void SimDevice::Unplug()
{
    m_unplugged = true;
    // Replies the host has not read yet are lost with the device.
    m_replies.clear();
}

// Once a stall fault has matched, every later write stalls too. Attempts have their own counter,
// because m_counts advances only for writes the device takes.
bool SimDevice::Stalls(const uint8_t* bytes, size_t n)
{
    if (m_stalled)
        return true;
    // Raw data must be recognised first, since its bytes may look like a preamble or a command.
    // The preamble comes before the first-byte rule because its first byte, 0x00, would otherwise
    // pass for a command code.
    const int cmd = m_rawLeft > 0 ? 0x22 : IsPreamble(bytes, n) ? kPreambleCode : n > 0 ? bytes[0] : -1;
    const int nth = ++m_writeCounts[cmd];
    m_stalled = FindFault("stall", cmd, nth) != nullptr;
    return m_stalled;
}

// Returns the bytes taken, 0 for a stall, or -1 with error set. The checks run from the bus
// inwards: presence, transfer errors and stalls come before the content is looked at.
int SimDevice::Write(const uint8_t* bytes, size_t n, unsigned timeoutMs, int* error, uint64_t* waitUs)
{
    if (m_unplugged) {
        *error = ENODEV;
        return -1;
    }
    if (TransientError("write_error", error))
        return -1;
    if (Stalls(bytes, n)) {
        // Nothing is taken; the write ends only by its time-out.
        *waitUs = uint64_t(timeoutMs) * 1000;
        *error = ETIMEDOUT;
        return 0;
    }
    if (m_rawLeft > 0) {
        const int nth = ++m_counts[0x22];
        if (FindFault("unplug", 0x22, nth)) {
            m_bus.DeviceLeaves(*this);
            *error = ENODEV;
            return -1;
        }
        RawBytes(bytes, n);
        // Raw writes are not answered one by one. A single Data reply follows the last announced
        // byte, with the sequence number of the DataHeader that started the raw phase.
        if (m_rawLeft == 0) {
            std::vector<uint8_t> reply = MakeReply(0x22, m_lastSeq, 0, kAck, 0, {});
            QueueReply(std::move(reply), 0x22, nth, false);
        }
        return static_cast<int>(n);
    }
    if (IsPreamble(bytes, n)) {
        const int nth = ++m_counts[kPreambleCode];
        m_burnContext = false;
        QueueReply(MakeReply(0x00, 0xD3, 0x02, kAck, 0, m_config.preambleData), kPreambleCode, nth, false);
        return static_cast<int>(n);
    }
    HostFrame frame;
    if (!ParseHostFrame(bytes, n, frame)) {
        m_errors.push_back("unparsable frame of " + std::to_string(n) + " bytes");
        std::vector<uint8_t> data;
        AppendU32(data, kUnknownProtocolCmd);
        // The reply repeats the command and sequence bytes as far as they were received. Passing
        // -1 and 0 means only faults open to every command and occurrence apply. The write itself
        // still counts as complete, since the transfer succeeded and only its content was refused.
        QueueReply(MakeReply(n > 0 ? bytes[0] : 0, n > 1 ? bytes[1] : 0, 0, kNack, 0, data), -1, 0, false);
        return static_cast<int>(n);
    }
    HandleFrame(frame);
    return static_cast<int>(n);
}

void SimDevice::RawBytes(const uint8_t* bytes, size_t n)
{
    // Capping at m_rawLeft keeps the unsigned counter from wrapping. With 100 bytes left, a write
    // of 512 stores 100, drops 412 and records an error.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, m_rawLeft));
    AddImageBytes(bytes, take);
    m_rawLeft -= take;
    if (take < n)
        m_errors.push_back("raw data past the announced image size");
}

void SimDevice::AddImageBytes(const uint8_t* bytes, size_t n)
{
    if (m_config.keepImageBytes)
        m_current.insert(m_current.end(), bytes, bytes + n);
    // The size is counted even when the bytes are not kept, because the check at Done relies on
    // it.
    m_currentSize += n;
}

void SimDevice::HandleFrame(const HostFrame& frame)
{
    const int nth = ++m_counts[frame.cmd];
    // Any command but a message poll ends the burn report. The exception is a Done repeated after
    // a late reply: the first Done has already started the report, which must survive the repeat.
    if (frame.cmd != 0x2B && !(frame.cmd == 0x30 && m_lateDone))
        m_burnContext = false;
    // Messages are added before the reply is built, so this same reply can already carry the
    // pending flag.
    if (SimFault* fault = FindFault("pending", frame.cmd, nth))
        m_pending.insert(m_pending.end(), fault->messages.begin(), fault->messages.end());
    // The device goes without executing the command or queueing a reply.
    if (FindFault("unplug", frame.cmd, nth)) {
        m_bus.DeviceLeaves(*this);
        return;
    }
    bool leave = false;
    std::vector<uint8_t> reply = CommandReply(frame, leave);
    // Raw image data follow a DataHeader that granted fast download, so its
    // reply never asks for a message fetch; the messages wait for the next.
    const bool rawNext = frame.cmd == 0x2A && (reply[4] & kFastFlag);
    // MessageReply sets this flag itself after taking its message, so polls are left out here.
    if (frame.cmd != 0x2B && !m_pending.empty() && !rawNext)
        reply[4] |= kPendingFlag;
    QueueReply(std::move(reply), frame.cmd, nth, leave);
}

// Applies the reply faults in a fixed order, each working on the result of the one before: nack,
// echo, late_done, short, babble, drop, delay. The command has already changed the device's state
// by now, so a refused or dropped reply does not undo it.
void SimDevice::QueueReply(std::vector<uint8_t> bytes, int cmd, int nth, bool leave)
{
    Reply reply;
    reply.leaveAfterRead = leave;
    if (SimFault* fault = FindFault("nack", cmd, nth)) {
        bytes[3] = kNack;
        reply.leaveAfterRead = false;  // a refused Disconnect keeps the device
        // A fault value replaces the whole data part with four bytes, so LEN is set to 4 to match.
        if (fault->hasValue) {
            bytes.resize(6);
            bytes[5] = 4;
            AppendU32(bytes, fault->value);
        }
    }
    // This loops instead of using FindFault so that several echo faults can alter different header
    // bytes of one reply.
    for (const SimFault& fault : m_config.faults) {
        if (fault.type == "echo" && (fault.cmd == -1 || fault.cmd == cmd) && (fault.nth == 0 || fault.nth == nth)) {
            const size_t at = fault.field == "seq" ? 1 : fault.field == "cid" ? 2 : 0;
            bytes[at] = static_cast<uint8_t>(fault.value);
        }
    }
    if (cmd == 0x30) {
        if (m_lateDone) {
            // The Done reply that was held back arrives first.
            m_lateDone = false;
            m_replies.push_back(Reply{bytes, 0, false});
        }
        else if (SimFault* fault = FindFault("late_done", cmd, nth)) {
            // The first Done is answered under another command code, 0x31 by default. The next
            // Done then queues two replies: the copy above and its own.
            m_lateDone = true;
            bytes[0] = static_cast<uint8_t>(fault->hasValue ? fault->value : 0x31);
        }
    }
    if (SimFault* fault = FindFault("short", cmd, nth))
        bytes.resize(std::min<size_t>(bytes.size(), static_cast<size_t>(fault->bytes)));
    if (SimFault* fault = FindFault("babble", cmd, nth))
        bytes.resize(bytes.size() + static_cast<size_t>(fault->bytes), 0xEE);
    // A dropped Disconnect reply also drops its leave mark, so the device stays.
    if (FindFault("drop", cmd, nth))
        return;
    // The time is absolute. Read looks only at the front of the queue, so a delayed reply also
    // holds back those behind it.
    if (SimFault* fault = FindFault("delay", cmd, nth))
        reply.availableUs = m_bus.Clock().NowUs() + fault->ms * 1000;
    reply.bytes = std::move(bytes);
    m_replies.push_back(std::move(reply));
}

std::vector<uint8_t> SimDevice::VersionData() const
{
    std::vector<uint8_t> data(24, 0);
    // Text goes in reversed, so "1234" is stored as '4' '3' '2' '1'. Shorter text leaves zeros at
    // the low offsets.
    for (size_t i = 0; i < 4 && i < m_config.version.size(); ++i)
        data[3 - i] = static_cast<uint8_t>(m_config.version[i]);
    for (int i = 0; i < 4; ++i)
        data[4 + i] = static_cast<uint8_t>(m_config.date >> (8 * i));
    for (size_t i = 0; i < 4 && i < m_config.processor.size(); ++i)
        data[8 + 3 - i] = static_cast<uint8_t>(m_config.processor[i]);
    // The vendor byte becomes two hex characters, low digit first: 0x5A gives 'A' and then '5'.
    if (m_config.versionLength >= 20) {
        static const char hex[] = "0123456789ABCDEF";
        data[12] = static_cast<uint8_t>(hex[m_config.ddrVendor & 15]);         // byte 18: low digit
        data[13] = static_cast<uint8_t>(hex[(m_config.ddrVendor >> 4) & 15]);  // byte 19: high digit
    }
    for (int i = 0; i < 4; ++i) {
        data[16 + i] = static_cast<uint8_t>(m_config.ddrCode >> (8 * i));
        data[20 + i] = static_cast<uint8_t>(m_config.emmcGiB >> (8 * i));
    }
    // All fields are filled first and the result is cut to the configured length, so a length of
    // 12 ends after the processor field.
    data.resize(static_cast<size_t>(std::clamp(m_config.versionLength, 0, 24)));
    return data;
}

std::vector<uint8_t> SimDevice::CrcData() const
{
    std::vector<uint8_t> data;
    AppendU32(data, m_config.mcpId);
    const SimFault* count = nullptr;
    // The last crc_count fault wins. It changes only the announced number, not the records that
    // follow.
    for (const SimFault& fault : m_config.faults)
        if (fault.type == "crc_count")
            count = &fault;
    AppendU32(data, count ? count->value : static_cast<uint32_t>(m_images.size()));
    // There are always 32 records, padded with zeros, which makes 264 data bytes and a LEN byte of
    // 8. Images past the 32nd are counted but not listed. Without kept image bytes the CRC is 0.
    for (size_t i = 0; i < 32; ++i) {
        if (i < m_images.size()) {
            const auto& bytes = m_images[i].bytes;
            AppendU32(data, m_images[i].id);
            AppendU32(data, static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size()))));
        }
        else {
            AppendU32(data, 0);
            AppendU32(data, 0);
        }
    }
    return data;
}

// Picks the message by priority: a fault's raw data, a fault's message, the pending queue, the
// burn report, and last the device's current state. HandleFrame has already counted this poll, so
// nth is its own number. Fault messages are not removed and leave the pending queue untouched.
std::vector<uint8_t> SimDevice::MessageReply(uint8_t seq)
{
    const int nth = m_counts[0x2B];
    SimMessage message;
    bool report = true;
    if (SimFault* fault = FindFault("message", 0x2B, nth); fault && !fault->data.empty()) {
        const uint8_t flags = uint8_t((m_pending.empty() ? 0 : kPendingFlag) | (fault->text ? 0 : kReportFlag));
        return MakeReply(0x2B, seq, 0, kAck, flags, fault->data);
    }
    if (SimFault* fault = FindFault("message", 0x2B, nth); fault && !fault->messages.empty()) {
        message = fault->messages.front();
    }
    else if (!m_pending.empty()) {
        message = m_pending.front();
        m_pending.pop_front();
    }
    else if (m_burnContext && !m_burnScript.empty()) {
        // The burn report ends with its last step; later polls get the
        // ready state of the command context again.
        message = m_burnScript.front();
        m_burnScript.pop_front();
        m_burnContext = !m_burnScript.empty();
    }
    else {
        report = false;
        if (m_config.disconnectState) {
            // Each poll that reaches this point spends one busy count, so busyPolls = 3 gives
            // three answers of kind 1 before kind 2. The disconnect state overrides both.
            message.kind = 5;
        }
        else if (m_busyLeft > 0) {
            --m_busyLeft;
            message.kind = 1;
        }
        else {
            message.kind = 2;
        }
    }
    // Computed after the message was taken, so the flag tells whether more are waiting.
    uint8_t flags = m_pending.empty() ? 0 : kPendingFlag;
    if (report || m_config.reportFlagOnState)
        flags |= kReportFlag;
    if (message.idle)
        return MakeReply(0x2B, seq, 0, kAck, flags, {});
    if (!message.data.empty())
        return MakeReply(0x2B, seq, 0, kAck, flags, message.data);
    return MakeReply(0x2B, seq, 0, kAck, flags, MessageData(message));
}

void SimDevice::FinishImage(uint8_t seq, std::vector<uint8_t>& reply)
{
    reply = MakeReply(0x30, seq, 0, kAck, 0, {});
    // Done closes an upload only when no image is open. An upload ended early is recorded as an
    // error but still acknowledged.
    if (m_uploadOpen && !m_imageOpen) {
        m_uploadOpen = false;
        if (m_uploadPos != m_upload.size())
            m_errors.push_back("Done after " + std::to_string(m_uploadPos) + " of " +
                               std::to_string(m_upload.size()) + " upload bytes");
        return;
    }
    if (!m_imageOpen) {
        m_errors.push_back("Done without an image");
        return;
    }
    m_imageOpen = false;
    m_rawLeft = 0;
    // On a size mismatch the image is dropped without moving m_selected on, so SelectImage names
    // the same image again. Since m_imageOpen is already false, the next DataHeader starts afresh.
    if (m_currentSize != m_announced) {
        m_errors.push_back("Done after " + std::to_string(m_currentSize) + " of " +
                           std::to_string(m_announced) + " bytes");
        std::vector<uint8_t> data;
        AppendU32(data, kDownloadError);
        reply = MakeReply(0x30, seq, 0, kNack, 0, data);
        return;
    }
    const uint32_t id = m_selected < m_config.images.size() ? m_config.images[m_selected] : 0;
    ++m_selected;
    m_images.push_back(ReceivedImage{id, std::move(m_current), m_currentSize});
    // The buffer was moved from, so it is cleared to a known empty state for the next image.
    m_current.clear();
    m_currentSize = 0;
    // Only a boot loader reports burning, and only from its second image on. Without a script for
    // the id, a three-step report with the image size in the middle is used.
    if (m_config.persona == Persona::BootLoader && m_images.size() > 1) {
        m_burnContext = true;
        m_burnScript.clear();
        const auto it = m_config.burnScripts.find(id);
        if (it != m_config.burnScripts.end()) {
            m_burnScript.assign(it->second.begin(), it->second.end());
        }
        else {
            const uint32_t size = static_cast<uint32_t>(m_images.back().size);
            m_burnScript = {SimMessage{0, 1}, SimMessage{2, size}, SimMessage{0, 2}};
        }
    }
}

std::vector<uint8_t> SimDevice::CommandReply(const HostFrame& frame, bool& leave)
{
    const uint8_t cmd = frame.cmd;
    const uint8_t seq = frame.seq;
    const uint8_t cid = frame.cid;
    std::vector<uint8_t> data;
    // Captures data by reference, so it sends whatever the case has put there by the time it is
    // called.
    auto ack = [&](uint8_t flags = 0) { return MakeReply(cmd, seq, cid, kAck, flags, data); };
    auto refuse = [&](const std::string& why) {
        m_errors.push_back(why);
        data.clear();
        AppendU32(data, kUnknownProtocolCmd);
        return MakeReply(cmd, seq, cid, kNack, 0, data);
    };
    // A configured JTAG handler sees each frame first; an empty result passes it on to the normal
    // commands.
    if (m_config.jtag)
        if (auto reply = m_config.jtag->Reply(frame))
            return *reply;
    switch (cmd) {
    case 0x20:
        data = VersionData();
        return ack();
    case 0x22:
        if (!m_imageOpen)
            return refuse("Data without DataHeader");
        AddImageBytes(frame.data.data(), frame.data.size());
        // Excess data is recorded but acknowledged; the refusal comes at Done, when the sizes are
        // compared.
        if (m_currentSize > m_announced)
            m_errors.push_back("Data past the announced image size");
        return ack();
    case 0x24:
        data.assign(4, 0);
        return ack();
    case 0x25:
        return ack();
    case 0x26:
        // Asking does not move to the next image, only a successful Done does. Past the end of the
        // list the id is 0.
        AppendU32(data, m_selected < m_config.images.size() ? m_config.images[m_selected] : 0);
        return ack();
    case 0x27:
        if (frame.data.size() != 1)
            return refuse("VerifyImage without its flag byte");
        return ack();
    case 0x28:
        data.assign(8, 0);
        return ack();
    case 0x2A: {
        if (frame.data.size() != 4)
            return refuse("DataHeader without its size");
        const uint32_t remaining = ReadU32(frame.data.data());
        // Only the first DataHeader of an image sets the announced size. If 10000 bytes were
        // announced, a later one with 4000 remaining leaves the total at 10000.
        if (!m_imageOpen) {
            m_imageOpen = true;
            m_announced = remaining;
            m_current.clear();
            m_currentSize = 0;
        }
        m_lastSeq = seq;
        const SimFault* grant = FindFault("grant", cmd, m_counts[cmd]);
        AppendU32(data, grant ? grant->value : std::min(remaining, m_config.chunk));
        uint8_t flags = 0;
        // Fast download needs both the host's request and the device's support. From here until
        // m_rawLeft reaches 0, Write takes everything as image data, not as frames.
        if ((frame.flags & kFastFlag) && m_config.fast) {
            flags = kFastFlag;
            m_rawLeft = remaining;
        }
        return ack(flags);
    }
    case 0x2B:
        return MessageReply(seq);
    case 0x30: {
        if (m_lateDone)
            return ack();  // the host asks again after a late reply
        std::vector<uint8_t> reply;
        FinishImage(seq, reply);
        return reply;
    }
    case 0x31:
        // This is only a mark: the device leaves once the host has read the reply.
        leave = true;
        return ack();
    case 0x32:
        // UploadStream reads up to byte 15, so a shorter request must be refused first.
        if (frame.data.size() != 16)
            return refuse("UploadDataHeader without its 16-byte request");
        m_upload = UploadStream(frame.data.data(), m_config.pageSize, m_config.offsetUnit);
        m_uploadPos = 0;
        m_uploadOpen = true;
        return ack();
    case 0x33: {
        // The buffer must also hold the 6-byte reply header. With a bufferSize of 4096, a
        // 10000-byte stream goes out as 4090, 4090 and 1820 bytes, and further requests get empty
        // data.
        const size_t room = m_config.bufferSize > 6 ? m_config.bufferSize - 6 : 0;
        const size_t n = std::min(room, m_upload.size() - m_uploadPos);
        data.assign(m_upload.begin() + static_cast<long>(m_uploadPos),
                    m_upload.begin() + static_cast<long>(m_uploadPos + n));
        m_uploadPos += n;
        return MakeReply(cmd, seq, cid, kAck, 0, data);
    }
    case 0x34:
        data = {m_config.protocolMajor, m_config.protocolMinor, static_cast<uint8_t>(m_config.protocolBuild),
                static_cast<uint8_t>(m_config.protocolBuild >> 8)};
        return ack();
    case 0x35:
        AppendU32(data, m_config.bufferSize);
        AppendU32(data, 0);
        AppendU32(data, 0);
        AppendU32(data, 0);
        return ack();
    case 0x37:
        AppendU32(data, m_config.badBlocksTotal);
        AppendU32(data, m_config.blocksTotal);
        // Eight pairs are always sent, unused ones as zeros, so the data is 72 bytes long.
        for (size_t i = 0; i < 8; ++i) {
            const bool used = i < m_config.badBlockImages.size();
            AppendU32(data, used ? m_config.badBlockImages[i].first : 0);
            AppendU32(data, used ? m_config.badBlockImages[i].second : 0);
        }
        return ack();
    case 0x38:
        data = CrcData();
        return ack();
    default:
        return refuse("unknown command " + std::to_string(cmd));
    }
}

int SimDevice::Read(uint8_t* buffer, size_t n, unsigned timeoutMs, int* error, uint64_t* waitUs)
{
    *error = 0;
    *waitUs = 0;
    if (m_unplugged) {
        *error = ENODEV;
        return -1;
    }
    if (TransientError("read_error", error))
        return -1;
    const uint64_t now = m_bus.Clock().NowUs();
    // A reply due after the time-out stays queued for a later read. If it is due in 3 ms, a 2 ms
    // time-out fails with waitUs 2000, while a 5 ms one succeeds with waitUs 3000.
    if (m_replies.empty() || m_replies.front().availableUs > now + timeoutMs * 1000ull) {
        *error = ETIMEDOUT;
        *waitUs = timeoutMs * 1000ull;
        return -1;
    }
    Reply& reply = m_replies.front();
    if (reply.availableUs > now)
        *waitUs = reply.availableUs - now;
    // The reply is not removed, so a read with a large enough buffer can still get it.
    if (reply.bytes.size() > n) {
        // The device keeps sending more than the host asked for.
        *error = EOVERFLOW;
        return -1;
    }
    const size_t size = reply.bytes.size();
    std::memcpy(buffer, reply.bytes.data(), size);
    // Copied out first, because pop_front destroys the object that reply refers to.
    const bool leave = reply.leaveAfterRead;
    m_replies.pop_front();
    if (leave) {
        // A boot ROM with a follow-up configuration comes back as a new device; any other device
        // just leaves.
        if (m_config.persona == Persona::BootRom && m_config.then)
            m_bus.DeviceReenumerates(*this);
        else
            m_bus.DeviceLeaves(*this);
    }
    return static_cast<int>(size);
}

}  // namespace sim
