/*
 * Packs request frames into a caller-owned buffer and turns raw reply bytes into plain values. A
 * reply is cleared, filled by a transfer that sets its byte counts, and then decoded. Most
 * decoders read fixed offsets without checking the received length, so they depend on that
 * clearing to see zeros where a short reply ended. The code lookups at the end are plain table
 * scans.
 */
#include "download/linux/orv_protocol.h"

#include <algorithm>
#include <cstring>

uint16_t OrvGetLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t OrvGetLe32(const uint8_t* p)
{
    // Each byte is widened before its shift; a promoted int could overflow when a byte of 0x80 or
    // more moves up 24 bits.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void OrvPutLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// An oversized request returns 0 and leaves the previous frame untouched. `data` may be null only
// when `length` is 0.
size_t OrvCommand::Build(uint8_t cmd, uint8_t seq, uint8_t flags, const uint8_t* data, uint32_t length)
{
    // Only the 8 + length bytes built here are ever written; clearing the
    // rest of the 16 KiB buffer would cost a second pass per Data chunk.
    if (length > kOrvCommandDataMax)
        return 0;
    raw[0] = cmd;
    raw[1] = seq;
    raw[2] = 0;
    raw[3] = flags;
    OrvPutLe32(raw + 4, length);
    if (length > 0)
        std::memcpy(raw + kOrvCommandHeaderSize, data, length);
    return kOrvCommandHeaderSize + length;
}

uint32_t OrvStatus::DataBytes() const
{
    // The comparison keeps the unsigned subtraction from wrapping on a reply shorter than its
    // header. With 8 bytes received and LEN 4, the result is 2.
    const uint32_t present = received > kOrvStatusHeaderSize ? received - kOrvStatusHeaderSize : 0;
    return std::min<uint32_t>(Len(), present);
}

void OrvStatus::Clear()
{
    // `written` must be read here before it is reset below, or bytes of an earlier long reply
    // would survive past the first 512.
    std::memset(raw, 0, std::min<size_t>(std::max(written, kAlwaysCleared), sizeof(raw)));
    written = 0;
    received = 0;
}

void OrvStatus::MarkWritten(uint32_t bytes)
{
    // Keeping the maximum means a short read after a long one doesn't shrink the area the next
    // Clear wipes.
    written = std::max(written, std::min<uint32_t>(bytes, sizeof(raw)));
}

void OrvStatus::PresetPending()
{
    // Clearing has to come first, since it would wipe the flag.
    Clear();
    raw[4] = kOrvFlagPending;
}

uint32_t DecodeDataHeaderGrant(const OrvStatus& reply)
{
    // LEN may claim up to 255 bytes; only four of them fit a 32-bit size.
    const uint32_t n = std::min<uint32_t>(reply.DataBytes(), 4);
    // Data bytes 00 40 with LEN 2 give 0x4000, or 16384.
    uint32_t grant = 0;
    for (uint32_t i = 0; i < n; ++i)
        grant |= static_cast<uint32_t>(reply.Data()[i]) << (8 * i);
    return grant;
}

bool DataHeaderFastGranted(const OrvStatus& reply)
{
    return (reply.Flags() & kOrvFlagFast) != 0;
}

uint32_t DecodeSelectImage(const OrvStatus& reply)
{
    return OrvGetLe32(reply.raw + 6);
}

namespace {

void ReversedText(const uint8_t* p, char* out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(p[3 - i]);
    out[4] = '\0';
}

int HexDigit(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

OrvVersionInfo DecodeGetVersion(const OrvStatus& reply)
{
    OrvVersionInfo info;
    const uint8_t* r = reply.raw;
    ReversedText(r + 6, info.version);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        // Bytes 10 to 13 holding 15 03 24 20 give the text "20240315" and a `dateValue` of
        // 0x20240315.
        const uint8_t b = r[13 - i];
        info.date[2 * i] = digits[b >> 4];
        info.date[2 * i + 1] = digits[b & 15];
    }
    info.date[8] = '\0';
    info.dateValue = OrvGetLe32(r + 10);
    ReversedText(r + 14, info.processor);
    const uint8_t len = reply.Len();
    // Data start at offset 6, so LEN 20 ends at byte 25, just past the size code, and LEN 24 adds
    // bytes 26 to 29.
    if (len == 20 || len == 24) {
        // The vendor id is the number written as "0x" followed by the
        // characters of bytes 19 and 18; reading stops at a non-digit.
        uint32_t vendor = 0;
        for (const uint8_t c : {r[19], r[18]}) {
            const int d = HexDigit(c);
            if (d < 0)
                break;
            vendor = vendor * 16 + static_cast<uint32_t>(d);
        }
        info.ddrReported = true;
        info.ddrVendorId = vendor;
        info.ddrSizeCode = OrvGetLe32(r + 22);
    }
    if (len == 24) {
        info.emmcReported = true;
        info.emmcSizeGiB = OrvGetLe32(r + 26);
    }
    return info;
}

namespace {

// Two 32-bit words followed by `pairs` pairs of 32-bit words, from the
// reply data (offset 6).
template <typename Report>
Report DecodeWordReport(const OrvStatus& reply, uint32_t Report::*first, uint32_t Report::*second)
{
    Report report{};
    const uint8_t* d = reply.raw + kOrvStatusHeaderSize;
    report.*first = OrvGetLe32(d);
    report.*second = OrvGetLe32(d + 4);
    // The pair count follows from the report type: 8 pairs end at reply byte 78, 32 at byte 270,
    // both inside the always-cleared area.
    constexpr size_t pairs = sizeof(report.images) / sizeof(report.images[0]);
    for (size_t i = 0; i < pairs; ++i) {
        report.images[i] = {OrvGetLe32(d + 8 + 8 * i), OrvGetLe32(d + 12 + 8 * i)};
    }
    return report;
}

}  // namespace

BadBlockReport DecodeBadBlockReport(const OrvStatus& reply)
{
    return DecodeWordReport(reply, &BadBlockReport::totalBadBlocks, &BadBlockReport::totalBlocks);
}

ImageCrcReport DecodeImageCrcReport(const OrvStatus& reply)
{
    return DecodeWordReport(reply, &ImageCrcReport::MCPID, &ImageCrcReport::ImageNum);
}

uint32_t ImageCrcPairCount(const ImageCrcReport& report)
{
    // ImageNum comes from the device, so a claim of 40 is cut to the 32 entries the array holds.
    return std::min<uint32_t>(report.ImageNum, 32);
}

OrvMessage DecodeOrvMessage(const OrvStatus& reply)
{
    return OrvMessage{reply.raw[6], OrvGetLe32(reply.raw + 8)};
}

namespace {

const char* Lookup(const OrvCodeText* table, size_t size, uint32_t code)
{
    for (size_t i = 0; i < size; ++i)
        if (table[i].code == code)
            return table[i].text;
    return nullptr;
}

}  // namespace

const char* LookupOrvNotification(uint32_t code)
{
    return Lookup(OrvNotificationTable, OrvNotificationTableSize, code);
}

const char* LookupOrvErrorCode(uint32_t code)
{
    return Lookup(OrvErrorCodeTable, OrvErrorCodeTableSize, code);
}
