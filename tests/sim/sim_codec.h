#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The simulated device's own view of the Orvlink wire format, written apart
// from the host's codec so that a mistake in one is not mirrored in the
// other.
namespace sim {

struct HostFrame {
    uint8_t cmd = 0;
    uint8_t seq = 0;
    uint8_t cid = 0;
    uint8_t flags = 0;
    uint32_t len = 0;
    std::vector<uint8_t> data;
};

// A request frame: 8 header bytes, then exactly LEN data bytes.
bool ParseHostFrame(const uint8_t* bytes, size_t n, HostFrame& frame);
bool IsPreamble(const uint8_t* bytes, size_t n);

// A response: CMD, SEQ, CID, Status, Flags, LEN, data. LEN is the low byte
// of the data size unless given.
std::vector<uint8_t> MakeReply(uint8_t cmd, uint8_t seq, uint8_t cid, uint8_t status, uint8_t flags,
                               const std::vector<uint8_t>& data, int len = -1);

void AppendU32(std::vector<uint8_t>& out, uint32_t value);
uint32_t ReadU32(const uint8_t* p);

// Four-character ids ("TIMH") as the 32-bit number a TIM stores.
uint32_t IdFromText(const std::string& text);
std::string TextFromId(uint32_t id);

// A TIM of version 0x30400 listing the given image ids, every other field
// and each image record's body zero: what the engine checks its lists with.
std::vector<uint8_t> MakeTim(const std::vector<uint32_t>& ids);

// Command names as scenarios write them ("GetVersion", "Preamble", ...);
// also "0x20"-style numbers. kPreambleCode stands for the preamble.
constexpr int kPreambleCode = 0x100;
int CommandCodeFromName(const std::string& name);

}  // namespace sim
