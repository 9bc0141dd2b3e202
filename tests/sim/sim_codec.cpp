/*
 * Packs and unpacks the device side's frames and little-endian fields. ParseHostFrame and
 * IsPreamble sort what the host writes, and MakeReply builds the 6-byte header and data that go
 * back. The id helpers pack text with its first character in the highest byte, which is how
 * MakeTim gets its marker word. The functions keep no state between calls, so they can be used in
 * any order.
 */
#include "sim/sim_codec.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace sim {

bool ParseHostFrame(const uint8_t* bytes, size_t n, HostFrame& frame)
{
    if (n < 8)
        return false;
    frame.cmd = bytes[0];
    frame.seq = bytes[1];
    frame.cid = bytes[2];
    frame.flags = bytes[3];
    frame.len = ReadU32(bytes + 4);
    // The sum is made in 64 bits, so a LEN near 0xFFFFFFFF cannot wrap and match a short frame. On
    // false the header fields of frame are already overwritten, but data is not.
    if (static_cast<uint64_t>(frame.len) + 8 != n)
        return false;
    frame.data.assign(bytes + 8, bytes + n);
    return true;
}

bool IsPreamble(const uint8_t* bytes, size_t n)
{
    return n == 4 && bytes[0] == 0x00 && bytes[1] == 0xD3 && bytes[2] == 0x02 && bytes[3] == 0x2B;
}

std::vector<uint8_t> MakeReply(uint8_t cmd, uint8_t seq, uint8_t cid, uint8_t status, uint8_t flags,
                               const std::vector<uint8_t>& data, int len)
{
    std::vector<uint8_t> out(6 + data.size());
    // LEN is one byte, so 300 data bytes are announced as 44 while all 300 are still sent.
    const uint8_t header[6] = {cmd, seq, cid, status, flags, static_cast<uint8_t>(len < 0 ? data.size() : len)};
    std::copy(header, header + 6, out.begin());
    std::copy(data.begin(), data.end(), out.begin() + 6);
    return out;
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> MakeTim(const std::vector<uint32_t>& ids)
{
    std::vector<uint8_t> tim;
    AppendU32(tim, 0x30400);
    AppendU32(tim, IdFromText("TIMH"));
    // Nine zero words put the image count at word 11. The header is 14 words (56 bytes) and each
    // record 4 + 92 bytes, so two ids give 248 bytes.
    for (int i = 2; i < 11; ++i)
        AppendU32(tim, 0);
    AppendU32(tim, static_cast<uint32_t>(ids.size()));
    AppendU32(tim, 0);
    AppendU32(tim, 0);
    for (uint32_t id : ids) {
        AppendU32(tim, id);
        tim.resize(tim.size() + 92, 0);
    }
    return tim;
}

uint32_t ReadU32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t IdFromText(const std::string& text)
{
    uint32_t id = 0;
    // Text shorter than four characters is not padded: "AB" becomes 0x4142.
    for (size_t i = 0; i < 4 && i < text.size(); ++i)
        id = (id << 8) | static_cast<uint8_t>(text[i]);
    return id;
}

std::string TextFromId(uint32_t id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text.push_back(static_cast<char>((id >> shift) & 0xFF));
    return text;
}

int CommandCodeFromName(const std::string& name)
{
    static const std::map<std::string, int> names = {
        {"Preamble", kPreambleCode},   {"GetVersion", 0x20},      {"Data", 0x22},
        {"PublicKey", 0x24},           {"SignedPassword", 0x25},  {"SelectImage", 0x26},
        {"VerifyImage", 0x27},         {"Password", 0x28},        {"DataHeader", 0x2A},
        {"GetOrvMessage", 0x2B},       {"Done", 0x30},            {"Disconnect", 0x31},
        {"UploadDataHeader", 0x32},    {"UploadData", 0x33},      {"GetProtocolVersion", 0x34},
        {"GetParameters", 0x35},       {"GetBadBlockInfo", 0x37}, {"GetImageCrc", 0x38},
    };
    const auto it = names.find(name);
    if (it != names.end())
        return it->second;
    char* end = nullptr;
    const long value = std::strtol(name.c_str(), &end, 0);
    // The whole name must be a number up to 0xFF, so no number can reach kPreambleCode.
    if (end && *end == '\0' && !name.empty() && value >= 0 && value <= 0xFF)
        return static_cast<int>(value);
    return -1;
}

}  // namespace sim
