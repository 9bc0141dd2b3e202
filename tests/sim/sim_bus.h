#pragma once

#include "download/linux/usb_backend.h"
#include "sim/sim_device.h"
#include "sim/virtual_clock.h"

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
// so the host code runs unchanged. Thread-safe: one lock for everything.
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

    // Used by devices (bus lock held).
    void DeviceLeaves(SimDevice& device);
    void DeviceReenumerates(SimDevice& device);

private:
    friend class SimUsbBackend;
    friend class SimHotplugSource;
    std::string NextPath(int bus, int address);
    SimDevice& PlugLocked(const SimDeviceConfig& config, bool announce, uint64_t dueMs);
    void UnplugLocked(SimDevice& device);

    std::mutex m_mutex;
    VirtualClock& m_clock;
    std::vector<std::unique_ptr<SimDevice>> m_devices;
    std::map<int, int> m_nextAddress;
    struct Uevent {
        std::vector<uint8_t> bytes;
        uint64_t dueUs;
    };
    std::deque<Uevent> m_uevents;
    std::condition_variable m_ueventQueued;
    std::vector<SimTransfer> m_trace;
    bool m_keepTrace = true;
    std::map<int, SimDevice*> m_open;  // fd -> device
    int m_nextFd = 100;
    std::unique_ptr<UsbBackend> m_backend;
    std::unique_ptr<HotplugSource> m_hotplug;
};

// Scenario files (README.md): usb ids, devices, personas and faults.
// Installs the usb ids as the accepted devices and plugs the devices in.
// Throws std::runtime_error with a clear line on a bad scenario.
void LoadScenario(SimBus& bus, const std::string& file);
void LoadScenarioText(SimBus& bus, const std::string& json);

}  // namespace sim
