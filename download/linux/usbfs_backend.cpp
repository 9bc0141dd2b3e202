/*
 * Finds, opens and serves USB devices through the kernel's device nodes with plain system calls.
 * ScanUsbDevices opens each node briefly to fill in path, serial and port; OpenUsbDevice later
 * takes such a path, looks up the bulk endpoints, claims the interface and stores the descriptor
 * in the node. The bulk calls work on that descriptor until CloseUsbDevice, which also blanks the
 * path, so a node needs a new path before it can be opened again.
 */
#include "download/linux/usbfs_backend.h"

#include "download/linux/usb_descriptors.h"
#include "imagetools/base/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <cerrno>
#include <cstring>

// These request numbers carry the size of their argument: 0x18 in 0xC0185502 is 24 bytes, the size
// of usbdevfs_bulktransfer with 8-byte pointers. A build with 4-byte pointers stops here.
static_assert(USBDEVFS_BULK == 0xC0185502);
static_assert(USBDEVFS_CONTROL == 0xC0185500);
static_assert(USBDEVFS_CLAIMINTERFACE == 0x8004550F);

namespace {

constexpr int kDescriptorBytes = 1024;
constexpr int kBulkReadAttempts = 6;

std::vector<std::string> DigitNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '\0' && !HasNonDigit(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // readdir gives no fixed order; sorting makes scans repeatable. The order is that of text, so
    // it matches the numbers only while the names are padded, as in "002" and "010".
    std::sort(names.begin(), names.end());
    return names;
}

// Gives -1 for a file that cannot be opened or does not start with a number, as when a device
// leaves during the scan; SysfsPorts then skips that device.
int ReadNumberFile(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return -1;
    int value = -1;
    if (std::fscanf(file, "%d", &value) != 1)
        value = -1;
    std::fclose(file);
    return value;
}

// Port names of the devices under the sysfs folder by (bus, address): the
// folder name of each device ("1-2.3"); root hubs and interfaces are not
// ports.
std::map<std::pair<int, int>, std::string> SysfsPorts(const std::string& root)
{
    std::map<std::pair<int, int>, std::string> ports;
    DIR* dir = opendir(root.c_str());
    if (!dir)
        return ports;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // "usb1" drops out by its first character and "1-2.3:1.0" by its colon. The length limit
        // lets ScanUsbDevices copy the name with its NUL into UsbDevNode::port.
        if (name.empty() || name[0] < '0' || name[0] > '9' || name.find('-') == std::string::npos ||
            name.find(':') != std::string::npos || name.size() >= sizeof(UsbDevNode::port))
            continue;
        const int bus = ReadNumberFile(root + "/" + name + "/busnum");
        const int address = ReadNumberFile(root + "/" + name + "/devnum");
        if (bus >= 0 && address >= 0)
            ports[{bus, address}] = name;
    }
    closedir(dir);
    return ports;
}

int GetStringDescriptor(int fd, int index, int language, uint8_t* buffer)
{
    usbdevfs_ctrltransfer control{};
    control.bRequestType = 0x80;
    control.bRequest = 6;  // GET_DESCRIPTOR
    // The high byte 3 asks for a string descriptor and the low byte is its index: index 2 gives
    // 0x0302. Index 0 returns the list of languages instead of a text. The buffer must hold the
    // 256 bytes asked for below.
    control.wValue = static_cast<uint16_t>(0x0300 | index);
    control.wIndex = static_cast<uint16_t>(language);
    control.wLength = 256;
    control.timeout = 0;
    control.data = buffer;
    return ioctl(fd, USBDEVFS_CONTROL, &control);
}

}  // namespace

UsbfsBackend::UsbfsBackend(std::string root, Clock& clock) : m_root(std::move(root)), m_clock(clock) {}

// Asks for the serial number in every language the device lists, each successful read overwriting
// the one before, so the last one stays. When none can be read, the result is an empty text and
// not the caller's "None".
void UsbfsBackend::ReadSerial(int fd, int iSerialNumber, char* serial, size_t capacity)
{
    serial[0] = '\0';
    uint8_t languages[256] = {};
    const int n = GetStringDescriptor(fd, 0, 0, languages);
    if (n <= 0) {
        PrintLog("Pre-check ioctl errno %d: %s\n", errno, std::strerror(errno));
        return;
    }
    const int count = std::min(n, 256);
    // Two header bytes come before the 2-byte language ids: a reply of 4 bytes holds one, and 0x09
    // 0x04 gives 0x0409.
    for (int i = 0; i < (count - 2) / 2; ++i) {
        const int language = languages[2 + 2 * i] | (languages[3 + 2 * i] << 8);
        uint8_t text[256] = {};
        const int got = GetStringDescriptor(fd, iSerialNumber, language, text);
        if (got < 0) {
            PrintLog("Get iSerialNumber ioctl errno %d: %s\n", errno, std::strerror(errno));
            continue;
        }
        SerialFromStringDescriptor(text, std::min(got, 256), serial, capacity);
    }
}

int UsbfsBackend::ScanUsbDevices(std::vector<UsbDevNode>& nodes, size_t capacity)
{
    int added = 0;
    const auto ports = SysfsPorts(m_sysfsRoot);
    for (const std::string& bus : DigitNames(m_root)) {
        for (const std::string& device : DigitNames(m_root + "/" + bus)) {
            // atoi drops the leading zeros of the node names, so bus "003" and device "012" look
            // up {3, 12}, the numbers sysfs reports.
            const auto port = ports.find({std::atoi(bus.c_str()), std::atoi(device.c_str())});
            const std::string path = m_root + "/" + bus + "/" + device;
            if (path.size() >= sizeof(UsbDevNode::path))
                continue;
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0)
                continue;
            uint8_t bytes[kDescriptorBytes];
            // A read from a device node returns the device descriptor followed by the
            // configuration data, the layout ParseScanDescriptors expects; no transfer has to be
            // set up for it.
            const long count = read(fd, bytes, sizeof(bytes));
            UsbDeviceDescriptorInfo info;
            if (count > 0 && ParseScanDescriptors(bytes, count, info)) {
                char serial[256] = "None";
                if (info.iSerialNumber != 0)
                    ReadSerial(fd, info.iSerialNumber, serial, sizeof(serial));
                // A device with two accepted interfaces gives two nodes with the same path, serial
                // and port. Nodes already in the vector count towards capacity.
                for (size_t i = 0; i < info.acceptedInterfaces.size() && nodes.size() < capacity; ++i) {
                    UsbDevNode node;
                    std::memcpy(node.path, path.c_str(), path.size() + 1);
                    std::memcpy(node.serial, serial, sizeof(serial));
                    if (port != ports.end())
                        std::memcpy(node.port, port->second.c_str(), port->second.size() + 1);
                    nodes.push_back(node);
                    ++added;
                }
            }
            close(fd);
        }
    }
    return added;
}

bool UsbfsBackend::OpenUsbDevice(UsbDevNode& node)
{
    // Cleared before anything can fail, so that after a failed open the bulk calls answer ENODEV.
    node.inEndpoint = -1;
    node.outEndpoint = -1;
    int interfaceNumber = -1;
    const int fd = open(node.path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        PrintLog("Open dev fail, hDevHandle=0x%X\n", static_cast<unsigned>(fd));
        return false;
    }
    PrintLog("Open dev OK\n");
    uint8_t bytes[kDescriptorBytes];
    const long count = read(fd, bytes, sizeof(bytes));
    int in = -1;
    int out = -1;
    if (count <= 0 || !GetPipeOfOrvlink(bytes, count, &in, &out, &interfaceNumber)) {
        PrintLog("GetPipeOfOrvlink fail!\n");
        close(fd);
        return false;
    }
    unsigned int claim = static_cast<unsigned int>(interfaceNumber);
    // usbfs wants the interface claimed before its endpoints are used; the claim fails when a
    // kernel driver or another program holds it.
    const int result = ioctl(fd, USBDEVFS_CLAIMINTERFACE, &claim);
    if (result != 0) {
        // Saved at once, because logging and close may overwrite errno before the caller sees it.
        const int error = errno;
        PrintLog("Check ifc_id fail! nLen: %d, errno(%d): %s\n", result, error, std::strerror(error));
        close(fd);
        errno = error;
        return false;
    }
    PrintLog("Check ifc_id OK!\n");
    // The node takes over the descriptor only now that every step has succeeded; the failure paths
    // above close it themselves.
    node.fd = fd;
    node.inEndpoint = in;
    node.outEndpoint = out;
    PrintLog("DevName is %s, PipeIn is %d, PipeOut is %d, hDevHandle is 0x%X\n", node.path, in, out,
             static_cast<unsigned>(fd));
    return true;
}

bool UsbfsBackend::CloseUsbDevice(UsbDevNode& node)
{
    if (node.fd < 0)
        return false;
    // Closing the descriptor also releases the claimed interface. Serial and port stay in the
    // node, and fd = -1 makes a second call return false.
    close(node.fd);
    PrintLog("Orvlink dev: %s was closed!\n", node.path);
    std::memset(node.path, 0, sizeof(node.path));
    node.fd = -1;
    node.inEndpoint = -1;
    node.outEndpoint = -1;
    return true;
}

int UsbfsBackend::UsbBulkRead(UsbDevNode& node, uint8_t* buffer, int length, unsigned timeoutMs)
{
    if (node.inEndpoint <= 0) {
        errno = ENODEV;
        return -1;
    }
    // A read of nothing is answered without the kernel, whereas UsbBulkWrite submits a real
    // transfer for length 0.
    if (length <= 0)
        return 0;
    usbdevfs_bulktransfer bulk{};
    bulk.ep = static_cast<unsigned>(node.inEndpoint);
    bulk.len = static_cast<unsigned>(length);
    bulk.timeout = timeoutMs;
    bulk.data = buffer;
    for (int attempt = 1;; ++attempt) {
        const int n = ioctl(node.fd, USBDEVFS_BULK, &bulk);
        if (n >= 0)
            return n;
        // A time-out goes back to the caller, which decides whether to wait
        // again; other errors are retried here a few times.
        if (errno == ETIMEDOUT || attempt == kBulkReadAttempts)
            return -1;
        const int error = errno;
        // Six attempts have five pauses between them, so retrying adds about 50 ms before the
        // error goes back.
        m_clock.SleepMs(10);
        errno = error;
    }
}

int UsbfsBackend::UsbBulkWrite(UsbDevNode& node, const uint8_t* buffer, int length, unsigned timeoutMs)
{
    if (node.outEndpoint <= 0) {
        errno = ENODEV;
        return -1;
    }
    if (length < 0)
        return 0;
    // Submitted asynchronously, so that a write the device does not take can
    // be cancelled after the time-out and the bytes that did go are known:
    // the caller then sends only the rest, and no byte goes twice.
    usbdevfs_urb urb{};
    urb.type = USBDEVFS_URB_TYPE_BULK;
    urb.endpoint = static_cast<unsigned char>(node.outEndpoint);
    urb.buffer = const_cast<uint8_t*>(buffer);
    urb.buffer_length = length;
    // Once this succeeds, the kernel refers to urb, which lives in this stack frame, so the
    // time-out and poll-error paths also go on to the reap instead of returning early.
    if (ioctl(node.fd, USBDEVFS_SUBMITURB, &urb) != 0) {
        const int error = errno;
        PrintLog(length == 0 ? "1ERROR: n = %d, errno = %d (%s)\n" : "2ERROR: n = %d, errno = %d (%s)\n", -1, error,
                 std::strerror(error));
        errno = error;
        return -1;
    }
    // usbfs reports POLLOUT when a finished URB is ready to be reaped.
    pollfd ready{node.fd, POLLOUT, 0};
    int waited;
    do
        waited = poll(&ready, 1, static_cast<int>(timeoutMs));
    while (waited < 0 && errno == EINTR);
    const bool timedOut = waited == 0;
    // A failed poll discards the URB too, but leaves timedOut false and so ends as an error. The
    // result of the discard does not matter: a URB that has just finished is reaped all the same.
    if (waited <= 0)
        ioctl(node.fd, USBDEVFS_DISCARDURB, &urb);
    // Only this write is ever in flight on the node, so the URB given back
    // is ours; after a discard it comes back at once.
    void* reaped = nullptr;
    int result;
    do
        result = ioctl(node.fd, USBDEVFS_REAPURB, &reaped);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        PrintLog("2ERROR: n = %d, errno = %d (%s)\n", -1, error, std::strerror(error));
        errno = error;
        return -1;
    }
    // Tested before timedOut, because a write can still complete between the time-out and the
    // discard and then counts as done.
    if (urb.status == 0 && urb.actual_length == length)
        return length;
    // If 512 of 1000 bytes had gone, 512 is returned with ETIMEDOUT, and SlicedWrite goes on at
    // buffer + 512.
    if (timedOut) {
        errno = ETIMEDOUT;
        return urb.actual_length;
    }
    // The status is a negated errno value, such as -EPIPE for a stalled endpoint. A short write
    // with status 0 has no code of its own and becomes EIO.
    const int error = urb.status < 0 ? -urb.status : EIO;
    PrintLog(length == 0 ? "1ERROR: n = %d, errno = %d (%s)\n" : "2ERROR: n = %d, errno = %d (%s)\n",
             urb.actual_length, error, std::strerror(error));
    errno = error;
    return -1;
}
