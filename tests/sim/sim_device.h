#pragma once

#include "sim/sim_codec.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class SimBus;
class SimJtag;

// One message as the device returns it to GetOrvMessage: byte 6 (a kind in
// a boot loader's burn report, a platform state otherwise) and the 32-bit
// value of bytes 8-11. `idle` stands for a poll answered with an empty ACK.
// `data`, when given, is the reply's data from byte 6 on in place of kind
// and value (a fuse or UE record).
struct SimMessage {
    SimMessage() = default;
    SimMessage(uint8_t kind_, uint32_t value_, bool idle_ = false) : kind(kind_), value(value_), idle(idle_) {}
    explicit SimMessage(std::vector<uint8_t> data_) : data(std::move(data_)) {}

    uint8_t kind = 0;
    uint32_t value = 0;
    bool idle = false;
    std::vector<uint8_t> data;
};

// One injected fault; which fields matter depends on the type (README.md).
struct SimFault {
    std::string type;
    int cmd = -1;        // command code, kPreambleCode, or -1 for any
    int nth = 1;         // the nth occurrence of cmd (1-based); 0 = every one
    uint32_t value = 0;  // error code, grant, echo value, ...
    bool hasValue = false;
    int count = 1;       // transient errors: how many transfers fail
    int error = 0;       // errno of transient errors
    int bytes = 0;       // short: bytes kept; babble: bytes added
    uint64_t ms = 0;     // delay
    std::string field;   // echo: "cmd", "seq" or "cid"
    std::vector<SimMessage> messages;
    // message: the reply's data from byte 6 on (LEN is their count) in
    // place of `messages` (fuse and UE records, text); with `text`, the
    // report flag stays clear.
    std::vector<uint8_t> data;
    bool text = false;
};

enum class Persona { BootRom, BootLoader };

struct SimDeviceConfig {
    Persona persona = Persona::BootRom;
    int bus = 1;
    int address = 0;  // 0: the bus assigns the next free one
    std::string port = "2";
    int vendor = 0;
    int product = 0;
    int bcdDevice = 0x100;
    int interfaces = 1;
    std::string serial;

    // GetVersion.
    std::string version = "V1.0";
    uint32_t date = 0x20150805;
    std::string processor = "CPU0";
    int versionLength = 16;  // 16, 20 (DDR) or 24 (DDR and eMMC)
    int ddrVendor = 0;
    uint32_t ddrCode = 0;
    uint32_t emmcGiB = 0;

    // Ready handshake: polls answered busy first, or disconnect requested.
    int busyPolls = 0;
    bool disconnectState = false;
    // Mark the platform-state replies as reports too (Flags bit 1), as a
    // device that Burnhold's engine talks to does.
    bool reportFlagOnState = false;
    // Data of the preamble reply (LEN is their count, at most 255).
    std::vector<uint8_t> preambleData;

    // Images asked for by SelectImage, in order (four-character ids).
    std::vector<uint32_t> images;
    uint32_t chunk = 0x4000;
    bool fast = false;

    // Burn reports after each image but the first (boot loader), by image
    // id; images without a script get busy, progress(size), ready.
    std::map<uint32_t, std::vector<SimMessage>> burnScripts;

    // Reports.
    uint32_t badBlocksTotal = 0;
    uint32_t blocksTotal = 1024;
    std::vector<std::pair<uint32_t, uint32_t>> badBlockImages;
    uint32_t mcpId = 0;

    // Upload.
    uint8_t protocolMajor = 1;
    uint8_t protocolMinor = 1;
    uint16_t protocolBuild = 0;
    uint32_t bufferSize = 0x4006;
    uint32_t pageSize = 2048;
    uint32_t offsetUnit = 512;

    std::vector<SimFault> faults;

    // Off: images are counted, not stored (Images() keeps ids and sizes
    // only), so a benchmark's transfers cost no copy on the device side.
    bool keepImageBytes = true;

    // A boot ROM that answers the JTAG re-enable exchange with this key.
    std::shared_ptr<SimJtag> jtag;

    // A boot ROM that runs its loader after Disconnect comes back as this
    // device, reenumerateMs later; none: it simply leaves the bus.
    std::shared_ptr<SimDeviceConfig> then;
    uint64_t reenumerateMs = 0;
};

// The device's flash model: what an upload of (type, partition, byte
// address) returns. Spare bytes follow every page when asked for.
uint8_t FlashByte(uint8_t type, uint8_t partition, uint64_t address);
uint8_t SpareByte(uint64_t page, uint32_t index);
// The stream an upload of this 16-byte request returns, as the device sends
// it (data of each page followed by its pageSize/32 spare bytes).
std::vector<uint8_t> UploadStream(const uint8_t areaWire[16], uint32_t pageSize, uint32_t offsetUnit);

struct ReceivedImage {
    uint32_t id = 0;
    std::vector<uint8_t> bytes;  // empty unless the device keeps image bytes
    uint64_t size = 0;
};

// A simulated Orvlink device behind the synchronous bus model: a write is
// parsed at once and its reply queued; a read takes the next reply.
class SimDevice {
public:
    SimDevice(SimBus& bus, SimDeviceConfig config, std::string path);

    const std::string& Path() const { return m_path; }
    const SimDeviceConfig& Config() const { return m_config; }
    // Read by the bus's scans without the device's lock.
    bool Unplugged() const { return m_unplugged.load(); }
    // On the bus from this virtual time on (a device announced by uevents
    // is not seen before its arrival).
    uint64_t ArrivesUs() const { return m_arrivesUs; }
    void SetArrivesUs(uint64_t us) { m_arrivesUs = us; }

    // Images taken (Done with every announced byte), in order.
    const std::vector<ReceivedImage>& Images() const { return m_images; }
    // Protocol errors the device saw (frames it could not parse, sizes that
    // did not add up); a correct host leaves this empty.
    const std::vector<std::string>& Errors() const { return m_errors; }
    int CommandCount(int cmd) const;

    // Queues a message for the next polls (sets the pending flag).
    void QueueMessage(const SimMessage& message) { m_pending.push_back(message); }

    // Called by the bus with the device's lock held. Results as the usbfs calls:
    // bytes, or -1 with *error set.
    // A write the device does not take (a stall) returns 0 with ETIMEDOUT
    // and *waitUs set to the write's time-out.
    int Write(const uint8_t* bytes, size_t n, unsigned timeoutMs, int* error, uint64_t* waitUs);
    // *waitUs: how far the caller moves the clock (a time-out, or a delayed
    // reply that came within it).
    int Read(uint8_t* buffer, size_t n, unsigned timeoutMs, int* error, uint64_t* waitUs);
    void Unplug();
    // An injected failure of the open (the interface claim).
    bool OpenFails(int* error);

private:
    struct Reply {
        std::vector<uint8_t> bytes;
        uint64_t availableUs = 0;
        bool leaveAfterRead = false;
    };

    void HandleFrame(const HostFrame& frame);
    std::vector<uint8_t> CommandReply(const HostFrame& frame, bool& leave);
    std::vector<uint8_t> MessageReply(uint8_t seq);
    std::vector<uint8_t> VersionData() const;
    std::vector<uint8_t> CrcData() const;
    SimFault* FindFault(const char* type, int cmd, int nth);
    bool TransientError(const char* type, int* error);
    bool Stalls(const uint8_t* bytes, size_t n);
    void QueueReply(std::vector<uint8_t> bytes, int cmd, int nth, bool leave);
    void FinishImage(uint8_t seq, std::vector<uint8_t>& reply);
    void RawBytes(const uint8_t* bytes, size_t n);
    void AddImageBytes(const uint8_t* bytes, size_t n);

    SimBus& m_bus;
    SimDeviceConfig m_config;
    std::string m_path;
    std::atomic<bool> m_unplugged{false};
    uint64_t m_arrivesUs = 0;
    std::deque<Reply> m_replies;
    std::deque<SimMessage> m_pending;      // announced by the pending flag
    std::deque<SimMessage> m_burnScript;   // answered to polls after a Done
    bool m_burnContext = false;
    int m_busyLeft = 0;
    std::map<int, int> m_counts;
    std::map<int, int> m_writeCounts;  // writes per command, for stalls
    bool m_stalled = false;
    std::vector<std::string> m_errors;

    // Image transfer.
    bool m_imageOpen = false;
    uint32_t m_announced = 0;
    std::vector<uint8_t> m_current;
    uint64_t m_currentSize = 0;
    uint64_t m_rawLeft = 0;
    uint8_t m_lastSeq = 0;
    std::vector<ReceivedImage> m_images;
    size_t m_selected = 0;
    bool m_lateDone = false;

    // Upload.
    std::vector<uint8_t> m_upload;
    size_t m_uploadPos = 0;
    bool m_uploadOpen = false;  // an upload area is being read; Done closes it
};

}  // namespace sim
