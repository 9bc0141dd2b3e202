#pragma once

#include "download/linux/clock.h"
#include "download/linux/usb_backend.h"

#include <string>

// The kernel's usbfs device nodes: the scan of the device folder, opening
// with the interface claimed, and bulk transfers by ioctl. The folder is a
// parameter so that the scan can be run over a tree of descriptor files.
class UsbfsBackend final : public UsbBackend {
public:
    explicit UsbfsBackend(std::string root = "/dev/bus/usb", Clock& clock = SystemClock());

    int ScanUsbDevices(std::vector<UsbDevNode>& nodes, size_t capacity) override;
    bool OpenUsbDevice(UsbDevNode& node) override;
    bool CloseUsbDevice(UsbDevNode& node) override;
    int UsbBulkRead(UsbDevNode& node, uint8_t* buffer, int length, unsigned timeoutMs) override;
    int UsbBulkWrite(UsbDevNode& node, const uint8_t* buffer, int length, unsigned timeoutMs) override;
    // Where the scan looks up each device's port ("1-2.3"): the folder of
    // USB devices, each with its "busnum" and "devnum".
    void SetSysfsRoot(std::string root) { m_sysfsRoot = std::move(root); }

private:
    void ReadSerial(int fd, int iSerialNumber, char* serial, size_t capacity);

    std::string m_root;
    Clock& m_clock;
    std::string m_sysfsRoot = "/sys/bus/usb/devices";
};
