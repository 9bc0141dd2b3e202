#pragma once

// A device for the Orvlink fuzz targets: its answers are the fuzz input,
// piece by piece (a length byte, then the bytes); once it is used up every
// read fails as an unplugged device's would. Waits cost nothing.
#include "download/linux/clock.h"
#include "download/linux/usb_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

class NoWaitClock final : public Clock {
public:
    uint64_t NowMs() override { return m_us / 1000; }
    std::time_t WallTime() override { return 0; }
    void SleepUs(uint64_t microseconds) override { m_us += microseconds; }

private:
    uint64_t m_us = 0;
};

class ScriptedDevice final : public UsbBackend {
public:
    ScriptedDevice(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int ScanUsbDevices(std::vector<UsbDevNode>&, size_t) override { return 0; }
    bool OpenUsbDevice(UsbDevNode&) override { return true; }
    bool CloseUsbDevice(UsbDevNode&) override { return true; }
    int UsbBulkRead(UsbDevNode&, uint8_t* buffer, int length, unsigned) override
    {
        if (m_at >= m_size) {
            errno = ENODEV;
            return -1;
        }
        const size_t want = m_data[m_at++];
        const size_t n = std::min({want, m_size - m_at, size_t(length)});
        std::memcpy(buffer, m_data + m_at, n);
        m_at += n;
        if (n == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        return int(n);
    }
    int UsbBulkWrite(UsbDevNode&, const uint8_t*, int length, unsigned) override { return length; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

}  // namespace
