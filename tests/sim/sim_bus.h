#pragma once

#include "download/linux/usb_backend.h"
#include "sim/sim_device.h"
#include "sim/virtual_clock.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// One bulk transfer as the host saw it.
struct SimTransfer {
    uint64_t timeMs = 0;
    std::string path;
    char direction = 'W';  // 'W' host to device, 'R' device to host
    int requested = 0;     // bytes written, or asked for by a read
    int result = 0;        // bytes moved, or -errno
    std::vector<uint8_t> bytes;
};

// Kernel-format uevent datagrams: "ACTION@DEVPATH", then KEY=VALUE fields,
// each ended by a zero byte.
std::vector<uint8_t> MakeUevent(const std::string& action, const std::string& devpath,
                                const std::vector<std::string>& fields);

// The simulated USB bus: owns the devices, names their nodes
// /dev/bus/usb/BBB/DDD, announces arrivals and departures as uevents, and
// records every transfer. It stands behind a UsbBackend and a HotplugSource
// so the host code runs unchanged.
//
// Thread-safe, with no lock that two boards share on their transfers, as on
// a real bus: each device has its own lock (its state and its open file), a
// transfer finds its device through a table it reads without locking, and
// the trace has a lock of its own, taken only while a trace is kept. The bus
// lock guards the device list, node addresses, open-file numbers and the
// uevent queue. Order: a device's lock, then the bus lock, then the trace
// lock; the clock is read without a lock.
class SimBus {
public:
    explicit SimBus(VirtualClock& clock);
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Plugs a device in; with announce, its add/bind uevents are queued
    // (dueMs from now). Returns the device (owned by the bus).
    SimDevice& Plug(const SimDeviceConfig& config, bool announce, uint64_t dueMs = 0);
    // Pulls a device out: its transfers fail with ENODEV, remove uevents.
    void Unplug(const std::string& path);
    SimDevice* Find(const std::string& path);
    // Every device ever plugged, in order.
    std::vector<SimDevice*> Devices();
    VirtualClock& Clock() { return m_clock; }

    // Uevents.
    void QueueUevent(std::vector<uint8_t> datagram, uint64_t delayMs = 0);
    size_t PendingUevents();
    // The kernel-format messages of a device arriving or leaving.
    std::vector<std::vector<uint8_t>> ArrivalUevents(const SimDevice& device) const;
    std::vector<std::vector<uint8_t>> RemovalUevents(const SimDevice& device) const;

    // Trace of every transfer (on by default; off, nothing is recorded).
    void KeepTrace(bool keep);
    std::vector<SimTransfer> Trace();
    void ClearTrace();
    // One line per transfer: time, direction, path, requested, result, hex.
    bool WriteTrace(const std::string& file);

    // Writes the descriptors of the present devices as files
    // <root>/BBB/DDD, as a usbfs device folder would show them.
    void WriteDescriptorTree(const std::string& root);

    UsbBackend& Backend();
    HotplugSource& Hotplug();

    // Used by devices, with their own lock held.
    void DeviceLeaves(SimDevice& device);
    void DeviceReenumerates(SimDevice& device);

private:
    friend class SimUsbBackend;
    friend class SimHotplugSource;
    std::string NextPath(int bus, int address);
    SimDevice& PlugLocked(const SimDeviceConfig& config, bool announce, uint64_t dueMs);

    // A device and its lock, which every transfer to it takes.
    struct alignas(64) Slot {
        std::unique_ptr<SimDevice> device;
        std::mutex mutex;
        int openFd = -1;  // under mutex: the one open file of the device
    };
    // The slot of an open file, or null; no lock taken.
    Slot* OpenSlot(int fd) const;
    // Publishes a new file number for the slot (bus lock held); -1 when the
    // numbers are used up.
    int AddOpenFile(Slot* slot);
    void RemoveOpenFile(int fd);
    Slot* FindSlotLocked(const std::string& path, bool presentOnly);
    void QueueRemovalLocked(const SimDevice& device);

    std::mutex m_mutex;
    VirtualClock& m_clock;
    std::vector<std::unique_ptr<Slot>> m_devices;
    std::map<int, int> m_nextAddress;
    struct Uevent {
        std::vector<uint8_t> bytes;
        uint64_t dueUs;
    };
    std::deque<Uevent> m_uevents;
    std::condition_variable m_ueventQueued;
    std::mutex m_traceMutex;
    std::vector<SimTransfer> m_trace;
    std::atomic<bool> m_keepTrace{true};
    // Open files: file number kFirstFd + i is entry i % kFdBlockSize of
    // block i / kFdBlockSize. Numbers are never reused, so an entry goes
    // from empty to its slot and back to empty once; blocks and slots live
    // as long as the bus, so a transfer may read them without a lock.
    static constexpr int kFirstFd = 100;
    static constexpr size_t kFdBlockSize = 1024;
    static constexpr size_t kFdBlocks = 1024;
    using FdBlock = std::array<std::atomic<Slot*>, kFdBlockSize>;
    std::array<std::atomic<FdBlock*>, kFdBlocks> m_fdBlocks{};
    std::vector<std::unique_ptr<FdBlock>> m_fdBlockStore;  // under m_mutex
    int m_nextFd = kFirstFd;                               // under m_mutex
    std::unique_ptr<UsbBackend> m_backend;
    std::unique_ptr<HotplugSource> m_hotplug;
};

// Scenario files (README.md): usb ids, devices, personas and faults.
// Installs the usb ids as the accepted devices and plugs the devices in.
// Throws std::runtime_error with a clear line on a bad scenario.
void LoadScenario(SimBus& bus, const std::string& file);
void LoadScenarioText(SimBus& bus, const std::string& json);

}  // namespace sim
