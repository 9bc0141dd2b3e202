/*
 * Plays a USB bus for the host code on a virtual clock. Plugging adds a slot and may queue
 * uevents; the hot-plug source hands those out, the backend's scan finds the device, and opening
 * it gives a file number that leads transfers back to the slot. A slot's mutex is taken before
 * m_mutex, and taking them the other way round could deadlock. The time a transfer waited is added
 * to the clock after the locks are released. Slots stay in m_devices after an unplug, so pointers
 * to them remain valid.
 */
#include "sim/sim_bus.h"

#include "download/linux/usb_descriptors.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace sim {

// Lays the message out as the kernel does: a head such as add@/devices/x, then KEY=value texts,
// each closed by a zero byte, the last one too.
std::vector<uint8_t> MakeUevent(const std::string& action, const std::string& devpath,
                                const std::vector<std::string>& fields)
{
    std::vector<uint8_t> out;
    auto add = [&](const std::string& text) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    };
    add(action + "@" + devpath);
    add("ACTION=" + action);
    add("DEVPATH=" + devpath);
    for (const std::string& field : fields)
        add(field);
    return out;
}

namespace {

std::string DevPath(const SimDeviceConfig& c)
{
    return fmt::format("/devices/pci0000:00/0000:00:14.0/usb{}/{}-{}", c.bus, c.bus, c.port);
}

}  // namespace

// ---- the backend the host code talks to --------------------------------------

class SimUsbBackend final : public UsbBackend {
public:
    explicit SimUsbBackend(SimBus& bus) : m_bus(bus) {}

    // Appends one node per accepted interface, so a device with two of them appears twice under
    // the same path. capacity bounds the whole list, entries already in nodes included, while the
    // return value counts just the new ones.
    int ScanUsbDevices(std::vector<UsbDevNode>& nodes, size_t capacity) override
    {
        std::lock_guard<std::mutex> lock(m_bus.m_mutex);
        std::vector<SimDevice*> present;
        const uint64_t now = m_bus.m_clock.NowUs();
        // A device announced with a delay stays hidden until the clock reaches its arrival, in
        // step with its uevents.
        for (auto& slot : m_bus.m_devices)
            if (!slot->device->Unplugged() && slot->device->ArrivesUs() <= now)
                present.push_back(slot->device.get());
        // The numbers in a path are padded to three digits, so text order is also bus and address
        // order.
        std::sort(present.begin(), present.end(),
                  [](const SimDevice* a, const SimDevice* b) { return a->Path() < b->Path(); });
        int added = 0;
        for (SimDevice* device : present) {
            const SimDeviceConfig& c = device->Config();
            if (!IsOrvlinkUsbId(c.vendor, c.product, -1))
                continue;
            for (int i = 0; i < c.interfaces && nodes.size() < capacity; ++i) {
                if (!IsOrvlinkUsbId(c.vendor, c.product, i))
                    continue;
                UsbDevNode node;
                std::snprintf(node.path, sizeof(node.path), "%s", device->Path().c_str());
                std::snprintf(node.serial, sizeof(node.serial), "%s", c.serial.empty() ? "None" : c.serial.c_str());
                std::snprintf(node.port, sizeof(node.port), "%d-%s", c.bus, c.port.c_str());
                nodes.push_back(node);
                ++added;
            }
        }
        return added;
    }

    // Failure leaves both endpoints at -1 and the reason in errno: ENOENT for a device that is not
    // there, the device's own error, EBUSY, or EMFILE when the file numbers run out.
    bool OpenUsbDevice(UsbDevNode& node) override
    {
        node.inEndpoint = -1;
        node.outEndpoint = -1;
        SimBus::Slot* slot;
        {
            std::lock_guard<std::mutex> lock(m_bus.m_mutex);
            // The bus lock is dropped again before the slot's is taken; holding it would reverse
            // the lock order.
            slot = m_bus.FindSlotLocked(node.path, true);
        }
        if (!slot) {
            errno = ENOENT;
            return false;
        }
        // The device's own lock first, the bus lock inside it, as on every
        // other road that takes both.
        std::lock_guard<std::mutex> deviceLock(slot->mutex);
        if (slot->device->Unplugged()) {
            errno = ENOENT;  // it left while we looked it up
            return false;
        }
        int error = 0;
        if (slot->device->OpenFails(&error)) {
            errno = error;
            return false;
        }
        // A slot has one open file at a time, so opening a second interface node of the same
        // device also ends here.
        if (slot->openFd >= 0) {
            errno = EBUSY;  // the interface is claimed already
            return false;
        }
        int fd;
        {
            std::lock_guard<std::mutex> lock(m_bus.m_mutex);
            fd = m_bus.AddOpenFile(slot);
        }
        if (fd < 0) {
            errno = EMFILE;
            return false;
        }
        slot->openFd = fd;
        node.fd = fd;
        // Bit 7 marks the IN direction, so these are the two directions of endpoint 1, whichever
        // interface the node stood for.
        node.inEndpoint = 0x81;
        node.outEndpoint = 0x01;
        return true;
    }

    bool CloseUsbDevice(UsbDevNode& node) override
    {
        if (node.fd < 0)
            return false;
        // The lookup takes no lock, so another thread may close the file before this one has the
        // slot; the comparison below then leaves the slot alone. The file of an unplugged device
        // closes the same way.
        if (SimBus::Slot* slot = m_bus.OpenSlot(node.fd)) {
            std::lock_guard<std::mutex> deviceLock(slot->mutex);
            if (slot->openFd == node.fd) {
                slot->openFd = -1;
                m_bus.RemoveOpenFile(node.fd);
            }
        }
        std::memset(node.path, 0, sizeof(node.path));
        node.fd = -1;
        node.inEndpoint = -1;
        node.outEndpoint = -1;
        return true;
    }

    int UsbBulkRead(UsbDevNode& node, uint8_t* buffer, int length, unsigned timeoutMs) override
    {
        if (node.inEndpoint == 0) {
            errno = EINVAL;
            return -1;
        }
        if (length <= 0)
            return 0;
        uint64_t waitUs = 0;
        // These values stand when the file is not open: the step gets a null device and the call
        // fails with EBADF.
        int result = -1;
        int error = EBADF;
        Transfer(node, [&](SimTransfer& transfer, SimDevice* device) {
            transfer.direction = 'R';
            transfer.requested = length;
            if (device)
                result = device->Read(buffer, static_cast<size_t>(length), timeoutMs, &error, &waitUs);
            transfer.result = result >= 0 ? result : -error;
            if (result > 0 && m_bus.m_keepTrace.load(std::memory_order_relaxed))
                transfer.bytes.assign(buffer, buffer + result);
        });
        return Finish(result, error, waitUs);
    }

    int UsbBulkWrite(UsbDevNode& node, const uint8_t* buffer, int length, unsigned timeoutMs) override
    {
        if (node.outEndpoint == 0) {
            errno = EINVAL;
            return -1;
        }
        if (length < 0)
            return 0;
        uint64_t waitUs = 0;
        int result = -1;
        int error = EBADF;
        Transfer(node, [&](SimTransfer& transfer, SimDevice* device) {
            transfer.direction = 'W';
            transfer.requested = length;
            if (device) {
                error = 0;
                // An empty write moves no data and just asks whether the device is still there: 0,
                // or -1 with ENODEV.
                if (length == 0)
                    result = device->Unplugged() ? (error = ENODEV, -1) : 0;
                else
                    result = device->Write(buffer, static_cast<size_t>(length), timeoutMs, &error, &waitUs);
            }
            // A short write that also sets an error is traced as the error, while the caller still
            // gets the count. The bytes traced below are those offered, even if fewer were taken.
            transfer.result = result >= 0 && error == 0 ? result : -error;
            if (m_bus.m_keepTrace.load(std::memory_order_relaxed))
                transfer.bytes.assign(buffer, buffer + length);
        });
        return Finish(result, error, waitUs);
    }

private:
    // A transfer that timed out costs a little real time, so that a thread
    // waiting on a silent device does not run virtual time away from the
    // others between two of their steps.
    static void SilentPause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

    // Runs one transfer under the lock of the file's device (a null device
    // when the file is not open), and records it in the trace while that
    // lock is held, so the trace keeps each device's order.
    template <class Step>
    void Transfer(const UsbDevNode& node, Step step)
    {
        const bool trace = m_bus.m_keepTrace.load(std::memory_order_relaxed);
        SimTransfer transfer;
        auto record = [&] {
            if (!trace)
                return;
            transfer.path = node.path;
            std::lock_guard<std::mutex> lock(m_bus.m_traceMutex);
            m_bus.m_trace.push_back(std::move(transfer));
        };
        SimBus::Slot* slot = m_bus.OpenSlot(node.fd);
        if (!slot) {
            transfer.timeMs = trace ? m_bus.m_clock.NowMs() : 0;
            step(transfer, nullptr);
            record();
            return;
        }
        std::lock_guard<std::mutex> deviceLock(slot->mutex);
        // Stamped once the lock is held, so a thread that had to wait for the device gets the time
        // its turn came, and times follow the trace's order for each device.
        transfer.timeMs = trace ? m_bus.m_clock.NowMs() : 0;
        // The file may have been closed between lookup and lock; the step then sees null, as for a
        // file that was not open.
        step(transfer, slot->openFd == node.fd ? slot->device.get() : nullptr);
        record();
    }

    // After the device's lock is let go: the clock moves by what the
    // transfer waited (alarms may run), and errno is set.
    int Finish(int result, int error, uint64_t waitUs)
    {
        if (waitUs)
            m_bus.m_clock.Advance(waitUs);
        if (error == ETIMEDOUT)
            SilentPause();
        // Set last, because the clock and the sleep may change errno on the way.
        errno = error;
        return result;
    }

    SimBus& m_bus;
};

class SimHotplugSource final : public HotplugSource {
public:
    static constexpr unsigned kIdlePauseMs = 2;

    explicit SimHotplugSource(SimBus& bus) : m_bus(bus) {}

    bool Open() override
    {
        m_open = true;
        return true;
    }
    void Close() override { m_open = false; }

    // With a message queued, the clock moves to its due time (or on by the
    // time-out when it is due later). With none queued, the receive blocks
    // for a short real pause, woken by the next queued message, and returns
    // 0 without moving the clock: a detection thread polling in a loop
    // neither spins, nor runs virtual time away from the device threads,
    // nor holds up a stop.
    int Receive(uint8_t* buffer, size_t capacity, unsigned timeoutMs) override
    {
        if (!m_open) {
            errno = EBADF;
            return -1;
        }
        uint64_t waitUs = timeoutMs * 1000ull;
        int result = 0;
        {
            std::unique_lock<std::mutex> lock(m_bus.m_mutex);
            if (m_bus.m_uevents.empty()) {
                // On a paced clock the wait takes its whole time, as a real
                // socket's would: a detection thread polling an idle bus
                // costs no more than it would on a station.
                const unsigned idleMs = m_bus.m_clock.Paced() ? timeoutMs : std::min(timeoutMs, kIdlePauseMs);
                m_bus.m_ueventQueued.wait_for(lock, std::chrono::milliseconds(idleMs),
                                              [this] { return !m_bus.m_uevents.empty(); });
                if (m_bus.m_uevents.empty())
                    return 0;
            }
            const uint64_t now = m_bus.m_clock.NowUs();
            // The front alone is looked at. With a time-out of 100 ms, a message due in 30 ms is
            // taken and the clock moves 30 ms; one due in 200 ms stays, the result is 0 and the
            // clock moves the full 100 ms.
            if (!m_bus.m_uevents.empty() && m_bus.m_uevents.front().dueUs <= now + waitUs) {
                const auto& event = m_bus.m_uevents.front();
                waitUs = event.dueUs > now ? event.dueUs - now : 0;
                // What does not fit the buffer is lost with the message, as on a datagram socket.
                const size_t n = std::min(capacity, event.bytes.size());
                std::memcpy(buffer, event.bytes.data(), n);
                result = static_cast<int>(n);
                m_bus.m_uevents.pop_front();
            }
        }
        // Done outside the lock: an alarm that plugs or unplugs a device takes m_mutex itself.
        if (waitUs)
            m_bus.m_clock.Advance(waitUs);
        return result;
    }

private:
    SimBus& m_bus;
    bool m_open = false;
};

// ---- the bus -------------------------------------------------------------------

SimBus::SimBus(VirtualClock& clock)
    : m_clock(clock), m_backend(std::make_unique<SimUsbBackend>(*this)),
      m_hotplug(std::make_unique<SimHotplugSource>(*this))
{
}

SimBus::~SimBus() = default;

UsbBackend& SimBus::Backend()
{
    return *m_backend;
}

HotplugSource& SimBus::Hotplug()
{
    return *m_hotplug;
}

// Call with m_mutex held. Address 0 takes the number after the highest used on that bus: with the
// counter at 4 it gives 005. A given 9 raises the counter to 9, while a given 3 leaves it at 4 and
// may repeat an earlier path.
std::string SimBus::NextPath(int bus, int address)
{
    int& next = m_nextAddress[bus];
    if (address == 0)
        address = next + 1;
    next = std::max(next, address);
    char path[64];
    std::snprintf(path, sizeof(path), "/dev/bus/usb/%03d/%03d", bus, address);
    return path;
}

SimDevice& SimBus::Plug(const SimDeviceConfig& config, bool announce, uint64_t dueMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return PlugLocked(config, announce, dueMs);
}

// Needs m_mutex held, which lets DeviceReenumerates queue a removal and the new arrival in one go.
// Without announce, dueMs is not used and no message is queued. The returned reference survives
// later plugs, as m_devices holds pointers.
SimDevice& SimBus::PlugLocked(const SimDeviceConfig& config, bool announce, uint64_t dueMs)
{
    const std::string path = NextPath(config.bus, config.address);
    auto slot = std::make_unique<Slot>();
    slot->device = std::make_unique<SimDevice>(*this, config, path);
    SimDevice& device = *slot->device;
    m_devices.push_back(std::move(slot));
    if (announce) {
        device.SetArrivesUs(m_clock.NowUs() + dueMs * 1000);
        for (auto& event : ArrivalUevents(device))
            m_uevents.push_back(Uevent{std::move(event), m_clock.NowUs() + dueMs * 1000});
        m_ueventQueued.notify_all();
    }
    return device;
}

void SimBus::Unplug(const std::string& path)
{
    // Collected first and handled after the bus lock is gone, because each slot's lock must come
    // before it.
    std::vector<Slot*> slots;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& slot : m_devices)
            if (slot->device->Path() == path && !slot->device->Unplugged())
                slots.push_back(slot.get());
    }
    for (Slot* slot : slots) {
        std::lock_guard<std::mutex> deviceLock(slot->mutex);
        if (slot->device->Unplugged())
            continue;  // it left by itself meanwhile
        slot->device->Unplug();
        std::lock_guard<std::mutex> lock(m_mutex);
        QueueRemovalLocked(*slot->device);
    }
}

void SimBus::QueueRemovalLocked(const SimDevice& device)
{
    for (auto& event : RemovalUevents(device))
        m_uevents.push_back(Uevent{std::move(event), m_clock.NowUs()});
    m_ueventQueued.notify_all();
}

// Leaves the slot's mutex to the caller: during a transfer it is already held, and locking it
// again would deadlock.
void SimBus::DeviceLeaves(SimDevice& device)
{
    device.Unplug();
    std::lock_guard<std::mutex> lock(m_mutex);
    QueueRemovalLocked(device);
}

// The configuration's then must be set, as it is dereferenced without a test. The removal is
// queued before the new arrival and Receive keeps that order, so the host sees the old device go
// first.
void SimBus::DeviceReenumerates(SimDevice& device)
{
    device.Unplug();
    SimDeviceConfig next = *device.Config().then;
    std::lock_guard<std::mutex> lock(m_mutex);
    QueueRemovalLocked(device);
    PlugLocked(next, true, device.Config().reenumerateMs);
}

SimBus::Slot* SimBus::FindSlotLocked(const std::string& path, bool presentOnly)
{
    const uint64_t now = m_clock.NowUs();
    Slot* found = nullptr;
    for (auto& slot : m_devices) {
        const SimDevice& device = *slot->device;
        // Going on after a match makes the device plugged last win when a path has been used more
        // than once.
        if (device.Path() == path && (!presentOnly || (!device.Unplugged() && device.ArrivesUs() <= now)))
            found = slot.get();
    }
    return found;
}

// Takes no lock, so transfers on different devices do not hold each other up. The number's
// distance from kFirstFd selects a block and an entry in it; an unused block or a closed file
// gives null. The acquire loads pair with the release stores of AddOpenFile, so a slot seen here
// is fully built.
SimBus::Slot* SimBus::OpenSlot(int fd) const
{
    if (fd < kFirstFd)
        return nullptr;
    const size_t index = static_cast<size_t>(fd - kFirstFd);
    if (index >= kFdBlocks * kFdBlockSize)
        return nullptr;
    const FdBlock* block = m_fdBlocks[index / kFdBlockSize].load(std::memory_order_acquire);
    return block ? (*block)[index % kFdBlockSize].load(std::memory_order_acquire) : nullptr;
}

// Call with m_mutex held, which keeps two opens from taking the same number and lets the loads be
// relaxed. Numbers are not reused: one kept after its close finds null and not another device, and
// the table's size limits the total number of opens.
int SimBus::AddOpenFile(Slot* slot)
{
    const size_t index = static_cast<size_t>(m_nextFd - kFirstFd);
    if (index >= kFdBlocks * kFdBlockSize)
        return -1;
    std::atomic<FdBlock*>& block = m_fdBlocks[index / kFdBlockSize];
    if (!block.load(std::memory_order_relaxed)) {
        m_fdBlockStore.push_back(std::make_unique<FdBlock>());
        block.store(m_fdBlockStore.back().get(), std::memory_order_release);
    }
    (*block.load(std::memory_order_relaxed))[index % kFdBlockSize].store(slot, std::memory_order_release);
    return m_nextFd++;
}

// fd must come from AddOpenFile, so that its block exists. The entry is atomic, so the bus lock is
// not needed.
void SimBus::RemoveOpenFile(int fd)
{
    const size_t index = static_cast<size_t>(fd - kFirstFd);
    (*m_fdBlocks[index / kFdBlockSize].load(std::memory_order_acquire))[index % kFdBlockSize].store(
        nullptr, std::memory_order_release);
}

SimDevice* SimBus::Find(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot* slot = FindSlotLocked(path, false);
    return slot ? slot->device.get() : nullptr;
}

std::vector<SimDevice*> SimBus::Devices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SimDevice*> out;
    for (auto& slot : m_devices)
        out.push_back(slot->device.get());
    return out;
}

// Takes the bytes as they are, with no device behind them. The message joins the end of the queue,
// so a short delay does not let it overtake one waiting in front.
void SimBus::QueueUevent(std::vector<uint8_t> datagram, uint64_t delayMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uevents.push_back(Uevent{std::move(datagram), m_clock.NowUs() + delayMs * 1000});
    m_ueventQueued.notify_all();
}

void SimBus::KeepTrace(bool keep)
{
    m_keepTrace.store(keep);
}

size_t SimBus::PendingUevents()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uevents.size();
}

// The device is added first, then each interface is added and bound, and the device's own bind
// closes the series.
std::vector<std::vector<uint8_t>> SimBus::ArrivalUevents(const SimDevice& device) const
{
    const SimDeviceConfig& c = device.Config();
    const std::string devpath = DevPath(c);
    const std::string devname = device.Path().substr(std::strlen("/dev/"));
    const std::string product = fmt::format("PRODUCT={:x}/{:x}/{:x}", c.vendor, c.product, c.bcdDevice);
    // Taken from the path, since the configured address may be 0: bus/usb/001/005 gives 5.
    const int address = std::atoi(devname.c_str() + devname.rfind('/') + 1);
    // The minor number counts 128 addresses per bus: bus 2, address 5 gives 128 + 4 = 132.
    const std::vector<std::string> deviceFields = {
        "SUBSYSTEM=usb", "MAJOR=189", fmt::format("MINOR={}", (c.bus - 1) * 128 + address - 1), "DEVNAME=" + devname,
        "DEVTYPE=usb_device", product, "TYPE=0/0/0", fmt::format("BUSNUM={:03}", c.bus), fmt::format("DEVNUM={:03}", address)};
    std::vector<std::vector<uint8_t>> events;
    auto withDriver = [](std::vector<std::string> fields, const char* driver) {
        fields.push_back(std::string("DRIVER=") + driver);
        return fields;
    };
    events.push_back(MakeUevent("add", devpath, deviceFields));
    for (int i = 0; i < c.interfaces; ++i) {
        const std::string path = devpath + fmt::format(":1.{}", i);
        const std::vector<std::string> fields = {"SUBSYSTEM=usb", "DEVTYPE=usb_interface", product, "TYPE=0/0/0",
                                                 "INTERFACE=255/0/0"};
        events.push_back(MakeUevent("add", path, fields));
        events.push_back(MakeUevent("bind", path, withDriver(fields, "usbfs")));
    }
    events.push_back(MakeUevent("bind", devpath, withDriver(deviceFields, "usb")));
    return events;
}

// Nested the other way round from the arrival: interfaces go before their device, and each is
// unbound before it is removed.
std::vector<std::vector<uint8_t>> SimBus::RemovalUevents(const SimDevice& device) const
{
    const SimDeviceConfig& c = device.Config();
    const std::string devpath = DevPath(c);
    const std::string devname = device.Path().substr(std::strlen("/dev/"));
    const std::string product = fmt::format("PRODUCT={:x}/{:x}/{:x}", c.vendor, c.product, c.bcdDevice);
    std::vector<std::vector<uint8_t>> events;
    for (int i = 0; i < c.interfaces; ++i) {
        const std::string path = devpath + fmt::format(":1.{}", i);
        const std::vector<std::string> fields = {"SUBSYSTEM=usb", "DEVTYPE=usb_interface", product, "TYPE=0/0/0",
                                                 "INTERFACE=255/0/0"};
        events.push_back(MakeUevent("unbind", path, fields));
        events.push_back(MakeUevent("remove", path, fields));
    }
    const std::vector<std::string> deviceFields = {"SUBSYSTEM=usb", "DEVNAME=" + devname, "DEVTYPE=usb_device",
                                                   product, "TYPE=0/0/0"};
    events.push_back(MakeUevent("unbind", devpath, deviceFields));
    events.push_back(MakeUevent("remove", devpath, deviceFields));
    return events;
}

std::vector<SimTransfer> SimBus::Trace()
{
    std::lock_guard<std::mutex> lock(m_traceMutex);
    return m_trace;
}

void SimBus::ClearTrace()
{
    std::lock_guard<std::mutex> lock(m_traceMutex);
    m_trace.clear();
}

bool SimBus::WriteTrace(const std::string& file)
{
    std::ofstream out(file);
    // Works on a copy, so the trace lock is not held during file output. A line reads like 40 W
    // /dev/bus/usb/001/005 2 2 0a ff: time, direction, path, requested, result and bytes.
    for (const SimTransfer& t : Trace()) {
        out << t.timeMs << ' ' << t.direction << ' ' << t.path << ' ' << t.requested << ' ' << t.result;
        for (uint8_t b : t.bytes) {
            char hex[4];
            std::snprintf(hex, sizeof(hex), " %02x", b);
            out << hex;
        }
        out << '\n';
    }
    return static_cast<bool>(out);
}

// Writes one binary file per device at root/BBB/DDD, laid out like the descriptors read from a
// usbfs node. Directories that exist already are kept, as mkdir's result is not looked at; the
// parent of root must exist. Devices whose arrival is still ahead are written too.
void SimBus::WriteDescriptorTree(const std::string& root)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    mkdir(root.c_str(), 0755);
    for (auto& slot : m_devices) {
        const std::unique_ptr<SimDevice>& device = slot->device;
        if (device->Unplugged())
            continue;
        const SimDeviceConfig& c = device->Config();
        const std::string& path = device->Path();
        const std::string tail = path.substr(std::strlen("/dev/bus/usb/"));  // BBB/DDD
        mkdir((root + "/" + tail.substr(0, 3)).c_str(), 0755);
        // Two-byte numbers go low byte first: 0x1234 is written 34 12. The serial's string index
        // is 0 when there is none.
        std::vector<uint8_t> d = {18, 1, 0x00, 0x02, 0, 0, 0, 64,
                                  static_cast<uint8_t>(c.vendor), static_cast<uint8_t>(c.vendor >> 8),
                                  static_cast<uint8_t>(c.product), static_cast<uint8_t>(c.product >> 8),
                                  static_cast<uint8_t>(c.bcdDevice), static_cast<uint8_t>(c.bcdDevice >> 8),
                                  0, 0, static_cast<uint8_t>(c.serial.empty() ? 0 : 3), 1};
        // Nine bytes for the configuration, then 9 + 2 * 7 = 23 for each interface: two interfaces
        // give 55.
        const int total = 9 + c.interfaces * (9 + 2 * 7);
        const std::vector<uint8_t> config = {9, 2, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8),
                                             static_cast<uint8_t>(c.interfaces), 1, 0, 0x80, 50};
        d.insert(d.end(), config.begin(), config.end());
        for (int i = 0; i < c.interfaces; ++i) {
            const std::vector<uint8_t> interface = {9, 4, static_cast<uint8_t>(i), 0, 2, 0xFF, 0, 0, 0};
            d.insert(d.end(), interface.begin(), interface.end());
            // Each interface gets its own pair of endpoints: interface 1 has 0x82 and 0x02.
            for (const uint8_t address : {static_cast<uint8_t>(0x81 + i), static_cast<uint8_t>(0x01 + i)}) {
                const std::vector<uint8_t> endpoint = {7, 5, address, 2, 0x00, 0x02, 0};
                d.insert(d.end(), endpoint.begin(), endpoint.end());
            }
        }
        std::ofstream((root + "/" + tail), std::ios::binary).write(reinterpret_cast<const char*>(d.data()),
                                                                    static_cast<std::streamsize>(d.size()));
    }
}

}  // namespace sim
