#pragma once

#include "download/linux/usb_backend.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The accepted USB devices, the USB descriptor walks and the kernel hot-plug
// message parser: the pure half of the usbfs transport, shared by the real
// backend and the tests.

// One row of the accepted devices: interface -1 accepts every interface.
struct OrvlinkUsbId {
    int32_t vendorId;
    int32_t productId;
    int32_t interfaceNumber;
};

// The accepted devices are a setting of the deployment: it installs its rows
// here before any device is scanned (empty by default: nothing is taken).
// The rows are copied; a row with vendor id 0 ends the table early.
void SetOrvlinkUsbIdTable(const std::vector<OrvlinkUsbId>& rows);
std::vector<OrvlinkUsbId> GetOrvlinkUsbIdTable();

bool IsOrvlinkUsbId(int vendorId, int productId, int interfaceNumber);

// True when remaining >= minLength, bLength is within [minLength, remaining]
// and bDescriptorType equals type.
bool CheckDescriptor(const uint8_t* bytes, long remaining, uint8_t type, int minLength);

// True when the text holds a character outside 0-9.
bool HasNonDigit(const char* text);

// What the scan takes from a device's descriptors.
struct UsbDeviceDescriptorInfo {
    int vendorId = 0;
    int productId = 0;
    int iSerialNumber = 0;
    std::vector<int> acceptedInterfaces;  // in descriptor order
};
// False when the device or configuration descriptor fails its checks or the
// device is not accepted; otherwise fills info (possibly with no interface).
bool ParseScanDescriptors(const uint8_t* bytes, long length, UsbDeviceDescriptorInfo& info);

// The bulk endpoints of the first accepted interface.
bool GetPipeOfOrvlink(const uint8_t* bytes, long length, int* inEndpoint, int* outEndpoint, int* interfaceNumber);

// Serial number from a string descriptor read of n bytes: the low byte of
// each UTF-16 unit after the 2-byte header.
void SerialFromStringDescriptor(const uint8_t* bytes, int n, char* serial, size_t capacity);

// Hot-plug message actions.
enum UeventAction : int {
    kUeventRemove = 0,  // "remove@"
    kUeventAdd = 1,     // "add@"
    kUeventBind = 2,    // "bind@" (also "unbind@")
    kUeventOther = 3,   // any other event ("change@", "move@", ...): no removal
};

// Parses one kernel uevent datagram. Accepts it only when its PRODUCT is an
// accepted device and its DEVNAME is a USB device node "bus/usb/NNN/NNN";
// path receives "/dev/" + DEVNAME (pathCapacity bytes at most, with the NUL).
bool ParseUeventMessage(const char* message, int length, char* path, size_t pathCapacity, int* pathLength,
                        int* action);
// Fills node's path and, from DEVPATH, its port ("1-2.3"; empty when the
// message names none).
bool GetUeventDevice(UsbDevNode* node, const char* message, int length, int* action);
// The port name at the end of a message's DEVPATH; false (and an empty
// text) when there is none or it does not have the kernel's form.
bool UeventPortPath(const char* message, int length, char* port, size_t capacity);
