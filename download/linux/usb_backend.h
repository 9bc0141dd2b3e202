#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The edge between the Orvlink code and the kernel. Only the implementations
// of these two interfaces touch devices or sockets: the usbfs/netlink pair
// (usbfs_backend.h, netlink_hotplug.h) and the simulated one of the tests.
// Failures return -1 with errno set, as the system calls do.

// One device node.
struct UsbDevNode {
    char path[256] = {};    // /dev/bus/usb/<bus>/<device>
    char serial[256] = {};  // "None" when the device has no serial number
    // The kernel's name of the physical port ("1-2.3"): it stays the same
    // when a device leaves the bus and comes back on that port. Empty when
    // unknown.
    char port[64] = {};
    int32_t fd = -1;        // -1 while closed
    int32_t inEndpoint = -1;   // bulk IN address (bit 7 set), -1 unknown
    int32_t outEndpoint = -1;  // bulk OUT address, -1 unknown
};

class UsbBackend {
public:
    // No transfer waits longer than this at a time: a device that neither
    // answers nor takes data holds its caller one slice at most before the
    // caller looks at its stop flag again.
    static constexpr unsigned kSliceMs = 1000;

    virtual ~UsbBackend() = default;
    // Appends a node per accepted interface of every accepted device present,
    // at most `capacity` in all; returns the number appended.
    virtual int ScanUsbDevices(std::vector<UsbDevNode>& nodes, size_t capacity) = 0;
    virtual bool OpenUsbDevice(UsbDevNode& node) = 0;
    virtual bool CloseUsbDevice(UsbDevNode& node) = 0;
    // Bytes read, 0 for a zero-length transfer, -1 on failure; a try that
    // saw no data within timeoutMs fails with errno ETIMEDOUT.
    virtual int UsbBulkRead(UsbDevNode& node, uint8_t* buffer, int length, unsigned timeoutMs) = 0;
    // Bytes written (0 for a zero-length transfer), -1 on failure. A write
    // the device has not taken within timeoutMs is cancelled: it returns the
    // bytes that went before (fewer than length, maybe 0) with errno
    // ETIMEDOUT, so that the caller can go on with the rest.
    virtual int UsbBulkWrite(UsbDevNode& node, const uint8_t* buffer, int length, unsigned timeoutMs) = 0;

    // The rules every engine's transfers follow. A transfer waits in slices
    // of kSliceMs; a slice that timed out is repeated while `stop` is clear
    // (and, with maxSlices above 0, for at most that many slices), a write
    // going on with the bytes not yet taken. Results as above; a transfer
    // ended by `stop` fails with ECANCELED, one out of slices with
    // ETIMEDOUT.
    int SlicedRead(UsbDevNode& node, uint8_t* buffer, int length, const std::atomic<int>& stop, int maxSlices = 0);
    int SlicedWrite(UsbDevNode& node, const uint8_t* buffer, int length, const std::atomic<int>& stop,
                    int maxSlices = 0);
};

// Kernel hot-plug messages, one datagram at a time.
class HotplugSource {
public:
    virtual ~HotplugSource() = default;
    virtual bool Open() = 0;
    // Size of the datagram received into buffer, 0 when none came within
    // timeoutMs, -1 on failure (also when not open).
    virtual int Receive(uint8_t* buffer, size_t capacity, unsigned timeoutMs) = 0;
    virtual void Close() = 0;
};
