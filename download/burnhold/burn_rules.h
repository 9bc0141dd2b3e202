#pragma once

#include <cstdint>

class Clock;

// The arithmetic and limits of a device thread's download, burn wait and
// upload that need no device: the figures shown to the user, the bad-block
// limit, the chunk sizes a boot loader may ask for and the restart of an
// upload area. Every function is pure except AreaRestart, which pauses on
// the caller's clock.
namespace burn_rules {

// Flash type codes as the engine holds them.
constexpr int kFlashNand = 0;
constexpr int kFlashEmmc = 1;
constexpr int kFlashSpiNor = 2;
constexpr int kFlashSpiNand = 4;

// ---- Image sizes ----------------------------------------------------------

// Every image but the TIM ('TIMH') and the partition table ('PART') is
// stored with its 4-byte id in front of its data; the id is not sent.
bool StoresImageId(uint32_t imageId);
// The bytes sent of an image stored in `storedSize` bytes (a container
// entry or a file). A stored image shorter than its id sends nothing.
uint64_t ImageSendSize(uint64_t storedSize, uint32_t imageId);

// ---- Percentages ----------------------------------------------------------

// done * 100 / size, truncated, in 64 bits so that a large image neither
// wraps nor shows only 0 and 100. An image of size 0 (an entry holding only
// its id) has nothing left to send: 100. Never above 100.
uint32_t Percent(uint64_t done, uint64_t size);

// The erase display: `current` plus the step of the flash type, never above
// 99 (the burn report's "done" shows 100). SPI-NOR erases a 32 MiB part in
// steps of 0.52, any other size in steps of 1.3; eMMC and SPI-NAND 96; NAND
// and every other type 49. The display shows the integer part.
double NextErasePercent(double current, int flashType, uint32_t eraseSize);

// The burn report's byte count after a progress message of `value` bytes:
// the sum rounded up to a whole 4 KiB page.
uint64_t AddBurnedBytes(uint64_t burned, uint32_t value);

// ---- Burn wait limits -----------------------------------------------------

// How long a boot loader may take to burn one image, from the wait's start:
// 300 s on platform type 1, 320 s on every other.
uint32_t BurnWaitSeconds(int platformType);
// Busy messages are taken for at most this long before the burn times out.
constexpr uint64_t kBusyTimeoutMs = 300000;
// The NACK that ends the burn wait with a failure.
constexpr int kBurnWaitFailingNack = 4;
// The pause between polls answered neither busy, ready nor disconnect.
constexpr uint64_t kNotReadyPauseMs = 10;

// ---- Bad blocks -----------------------------------------------------------

// True when more blocks are bad than limit/10000 of all blocks allow: the
// product is taken in 64 bits, the quotient truncated (2048 of 8192 pass at
// 2500, 2049 do not).
bool BadBlockRateOutOfRange(uint32_t badBlocks, uint32_t allBlocks, uint32_t limit);

// ---- Data grants ----------------------------------------------------------

// The two buffers of fast download and the buffer of a normal chunk.
constexpr uint32_t kFastBufferSize = 1u << 20;
constexpr uint32_t kNormalChunkBufferSize = 16384;

// The size a DataHeader reply grants: its data bytes as a little-endian
// number, at most the first four (a longer reply carries nothing more).
uint32_t GrantFromReply(const uint8_t* data, uint32_t length);

// A grant the buffers can serve: not 0 (nothing would ever be sent) and no
// larger than the buffer of its mode.
bool GrantFits(uint32_t grant, bool fast);

// ---- Upload ---------------------------------------------------------------

// GetParameters' buffer size: a chunk is that size less the 6-byte reply
// header, and it must fit the 16384-byte data buffer.
constexpr uint32_t kMinUploadBufferSize = 7;
constexpr uint32_t kMaxUploadBufferSize = 16390;
bool UploadBufferSizeFits(uint32_t bufferSize);
inline uint32_t UploadChunkLimit(uint32_t bufferSize) { return bufferSize - 6; }

// The bytes an area sends: DataSize, plus pageSize/32 spare bytes per whole
// page when the area asks for its spare area and the page size is known.
uint64_t UploadTotalBytes(uint32_t dataSize, uint32_t pageSize, uint8_t spareFlag);

// A protocol version the boot loader is not ready with yet: the area starts
// again from its preamble.
bool ProtocolVersionNotReady(uint8_t major, uint8_t minor, uint16_t build);

// The restart of an upload area whose boot loader is not ready: a pause of
// 200 ms between tries, and the area fails after 50 tries instead of
// hammering the device with preambles until it is unplugged.
class AreaRestart {
public:
    static constexpr uint32_t kPauseMs = 200;
    static constexpr uint32_t kMaxTries = 50;

    explicit AreaRestart(Clock& clock) : m_clock(clock) {}
    // Called after a try failed: false when that was the last one allowed;
    // otherwise pauses and gives true.
    bool TryAgain();
    uint32_t Tries() const { return m_tries; }

private:
    Clock& m_clock;
    uint32_t m_tries = 0;
};

}  // namespace burn_rules
