#pragma once

#include "download/linux/usb_backend.h"

// Kernel hot-plug messages from a netlink kobject-uevent socket. Only
// datagrams the kernel itself sent are passed on: a message from another
// process could otherwise make the engine open a node of its choosing.
class NetlinkHotplugSource final : public HotplugSource {
public:
    NetlinkHotplugSource() = default;
    ~NetlinkHotplugSource() override;
    NetlinkHotplugSource(const NetlinkHotplugSource&) = delete;
    NetlinkHotplugSource& operator=(const NetlinkHotplugSource&) = delete;

    bool Open() override;
    int Receive(uint8_t* buffer, size_t capacity, unsigned timeoutMs) override;
    void Close() override;

    // The socket's port id as the kernel assigned it (0 while closed).
    unsigned PortId() const;

private:
    int m_fd = -1;
};

// Opens the hot-plug socket: group 1 (kernel events), a 0x40000-byte receive
// buffer, the port id assigned by the kernel. Returns the descriptor or -1.
int init_hotplug_sock();

// Diagnostic: prints one raw uevent (waiting up to 100 ms) with its zero
// bytes as line breaks; returns 0.
int DumpUevents();
