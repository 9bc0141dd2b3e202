/*
 * Checks the parsers that judge raw USB descriptors and kernel uevent datagrams: whether a device
 * is accepted, and which endpoints, serial, node path and port are read from it. The descriptor
 * tests append hand-written interface and endpoint bytes to the common start made by
 * DeviceAndConfig. The uevent tests take datagrams from the simulator, and most pass them through
 * Parse. What is accepted depends on the id table that the fixture installs before each test, so a
 * change to its rows reaches nearly all of them.
 */
#include "download/linux/usb_descriptors.h"
#include "sim/sim_bus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace usb_descriptors_test {

using Bytes = std::vector<uint8_t>;

class UsbDescriptors : public ::testing::Test {
protected:
    // The first row takes every interface of product 0x3C4D, the second just interface 1 of
    // 0x5555. Tests pick the product according to which of the two rules they need.
    void SetUp() override { SetOrvlinkUsbIdTable({{0x1A2B, 0x3C4D, -1}, {0x1A2B, 0x5555, 1}}); }
    // The table outlives the fixture object, so it is emptied to keep these rows from later tests
    // in the same process.
    void TearDown() override { SetOrvlinkUsbIdTable({}); }
};

TEST_F(UsbDescriptors, IdTableRules)
{
    EXPECT_TRUE(IsOrvlinkUsbId(0x1A2B, 0x3C4D, -1));
    EXPECT_TRUE(IsOrvlinkUsbId(0x1A2B, 0x3C4D, 3)) << "row interface -1 takes every interface";
    EXPECT_TRUE(IsOrvlinkUsbId(0x1A2B, 0x5555, -1)) << "an asked interface -1 takes every row";
    EXPECT_TRUE(IsOrvlinkUsbId(0x1A2B, 0x5555, 1));
    EXPECT_FALSE(IsOrvlinkUsbId(0x1A2B, 0x5555, 0));
    // The product matches a row but the vendor is one off: both must agree.
    EXPECT_FALSE(IsOrvlinkUsbId(0x1A2C, 0x3C4D, -1));
    // A row with vendor 0 ends the table.
    SetOrvlinkUsbIdTable({{0x1111, 1, -1}, {0, 0, 0}, {0x2222, 2, -1}});
    EXPECT_TRUE(IsOrvlinkUsbId(0x1111, 1, -1));
    // This row would match by itself; it is refused because it stands behind the row with vendor
    // 0.
    EXPECT_FALSE(IsOrvlinkUsbId(0x2222, 2, -1));
}

TEST_F(UsbDescriptors, CheckDescriptorBounds)
{
    // Byte 0 is bLength and byte 1 the type, 4 for an interface. The calls pass the bytes
    // remaining, the wanted type and the minimum length.
    const Bytes interface = {9, 4, 0, 0, 2, 0xFF, 0, 0, 0};
    // The tightest case that passes: remaining bytes, bLength and minimum are all 9.
    EXPECT_TRUE(CheckDescriptor(interface.data(), 9, 4, 9));
    EXPECT_FALSE(CheckDescriptor(interface.data(), 8, 4, 9)) << "less remaining than the minimum";
    EXPECT_FALSE(CheckDescriptor(interface.data(), 9, 5, 9)) << "wrong type";
    const Bytes longer = {12, 4, 0, 0, 2, 0xFF, 0, 0, 0, 0};
    EXPECT_FALSE(CheckDescriptor(longer.data(), 10, 4, 9)) << "bLength past the remainder";
    const Bytes shorter = {8, 4, 0, 0, 2, 0xFF, 0, 0, 0};
    // Nine bytes remain, so the remainder is sufficient and bLength 8 alone causes the refusal.
    EXPECT_FALSE(CheckDescriptor(shorter.data(), 9, 4, 9)) << "bLength below the minimum";
    EXPECT_TRUE(HasNonDigit("usb1"));
    EXPECT_FALSE(HasNonDigit("001"));
}

// Returns an 18-byte device descriptor followed by a 9-byte configuration descriptor, so appended
// descriptors start at offset 27. Vendor and product sit at offsets 8 and 10, low byte first:
// 0x3C4D is stored as 4D 3C. The configuration's total length stays 0, so tests built on this rely
// on the parsers going by the size passed in instead.
Bytes DeviceAndConfig(int product, int interfaces)
{
    return {18, 1, 0, 2, 0, 0, 0, 64, 0x2B, 0x1A, static_cast<uint8_t>(product), static_cast<uint8_t>(product >> 8),
            0, 1, 0, 0, 0, 1,
            9, 2, 0, 0, static_cast<uint8_t>(interfaces), 1, 0, 0x80, 50};
}

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(UsbDescriptors, PipesOfTheFirstAcceptedInterface)
{
    // Interface 0 is refused by its row; interface 1 has a bulk IN, an
    // interrupt and a bulk OUT endpoint, the later bulk ones win.
    const Bytes d = Cat(DeviceAndConfig(0x5555, 2),
                        {9, 4, 0, 0, 1, 0xFF, 0, 0, 0, 7, 5, 0x83, 2, 0, 2, 0,
                         9, 4, 1, 0, 4, 0xFF, 0, 0, 0,
                         7, 5, 0x81, 2, 0, 2, 0, 7, 5, 0x82, 3, 8, 0, 4, 7, 5, 0x02, 2, 0, 2, 0, 7, 5, 0x84, 2, 0, 2, 0});
    int in = 0, out = 0, number = 0;
    ASSERT_TRUE(GetPipeOfOrvlink(d.data(), static_cast<long>(d.size()), &in, &out, &number));
    // This is the interface's own number from its descriptor. Endpoint 0x83 of the refused
    // interface 0 must not show up in the results below.
    EXPECT_EQ(number, 1);
    // Bit 7 of an endpoint address marks IN. 0x81 is taken first and then replaced by 0x84; 0x82
    // is passed over because its attribute byte 3 means interrupt, where bulk is 2.
    EXPECT_EQ(in, 0x84);
    EXPECT_EQ(out, 0x02);

    // One bulk IN and an interrupt endpoint: no OUT.
    const Bytes inOnly = Cat(DeviceAndConfig(0x3C4D, 1),
                             {9, 4, 0, 0, 2, 0xFF, 0, 0, 0, 7, 5, 0x81, 2, 0, 2, 0, 7, 5, 0x82, 3, 8, 0, 4});
    ASSERT_TRUE(GetPipeOfOrvlink(inOnly.data(), static_cast<long>(inOnly.size()), &in, &out, &number));
    EXPECT_EQ(in, 0x81);
    // The previous call left 0x02 in out, so -1 shows that the parser resets the value when it
    // finds no OUT endpoint.
    EXPECT_EQ(out, -1);

    // A class descriptor where an endpoint must be, a cut-off endpoint, an
    // unknown device: no pipes.
    const Bytes classDescriptor = Cat(DeviceAndConfig(0x3C4D, 1), {9, 4, 0, 0, 1, 0xFF, 0, 0, 0, 5, 0x24, 0, 0, 0});
    EXPECT_FALSE(GetPipeOfOrvlink(classDescriptor.data(), static_cast<long>(classDescriptor.size()), &in, &out, &number));
    // The endpoint claims 7 bytes, but just 3 of them are there.
    const Bytes cut = Cat(DeviceAndConfig(0x3C4D, 1), {9, 4, 0, 0, 1, 0xFF, 0, 0, 0, 7, 5, 0x81});
    EXPECT_FALSE(GetPipeOfOrvlink(cut.data(), static_cast<long>(cut.size()), &in, &out, &number));
    // The descriptors are well formed, so the refusal comes from product 0x7777 having no row in
    // the table.
    const Bytes unknown = Cat(DeviceAndConfig(0x7777, 1), {9, 4, 0, 0, 0, 0xFF, 0, 0, 0});
    EXPECT_FALSE(GetPipeOfOrvlink(unknown.data(), static_cast<long>(unknown.size()), &in, &out, &number));
}

TEST_F(UsbDescriptors, ScanWalkStopsAtMalformedDescriptors)
{
    // One info object serves all calls, so the empty list after the second parse also proves that
    // the two interfaces found by the first are not carried over.
    UsbDeviceDescriptorInfo info;
    // Two accepted interfaces, with a vendor descriptor between them.
    const Bytes composite = Cat(DeviceAndConfig(0x3C4D, 2),
                                {9, 4, 0, 0, 0, 0xFF, 0, 0, 0, 4, 0x21, 0, 0, 9, 4, 1, 0, 0, 0xFF, 0, 0, 0});
    ASSERT_TRUE(ParseScanDescriptors(composite.data(), static_cast<long>(composite.size()), info));
    EXPECT_EQ(info.acceptedInterfaces, (std::vector<int>{0, 1}));
    // A zero bLength ends the walk instead of looping.
    const Bytes zero = Cat(DeviceAndConfig(0x3C4D, 2), {0, 4, 0, 0, 0, 0, 0, 0, 0});
    // The parse still succeeds, since the device and configuration descriptors before the bad one
    // are whole; the interface list simply stays empty.
    ASSERT_TRUE(ParseScanDescriptors(zero.data(), static_cast<long>(zero.size()), info));
    EXPECT_TRUE(info.acceptedInterfaces.empty());
    // 17 bytes are not a device descriptor.
    Bytes seventeen = DeviceAndConfig(0x3C4D, 1);
    seventeen.resize(17);
    EXPECT_FALSE(ParseScanDescriptors(seventeen.data(), 17, info));
    // A configuration descriptor that runs past the data.
    Bytes config = DeviceAndConfig(0x3C4D, 1);
    // Offset 18 is the configuration's bLength, right after the device descriptor. It now claims
    // 40 bytes where 9 are left.
    config[18] = 40;
    EXPECT_FALSE(ParseScanDescriptors(config.data(), static_cast<long>(config.size()), info));
}

TEST_F(UsbDescriptors, SerialFromStringDescriptor)
{
    char serial[256];
    // A string descriptor: bLength 10, type 3, then UTF-16 units with the low byte first. The 8
    // bytes after the header make four characters.
    const Bytes text = {10, 3, 'A', 0, 'B', 0, '1', 0, '2', 0};
    SerialFromStringDescriptor(text.data(), 10, serial, sizeof(serial));
    EXPECT_STREQ(serial, "AB12");
    // Two bytes are the header alone. The buffer still holds "AB12" from the call before, so the
    // parser has to write the empty string itself.
    SerialFromStringDescriptor(text.data(), 2, serial, sizeof(serial));
    EXPECT_STREQ(serial, "") << "a 2-byte read gives an empty serial";
    // Room for two characters and the terminator, so the serial is cut to "AB" and still ends
    // properly.
    char small[3];
    SerialFromStringDescriptor(text.data(), 10, small, sizeof(small));
    EXPECT_STREQ(small, "AB");
}

struct Parsed {
    bool accepted;
    std::string path;
    int action;
};

// Runs the parser on one datagram with path empty and action -1 beforehand, so that a refused
// message does not yield leftovers of an earlier one.
Parsed Parse(const Bytes& datagram)
{
    char path[256] = {};
    int length = 0;
    int action = -1;
    const bool ok = ParseUeventMessage(reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()),
                                       path, sizeof(path), &length, &action);
    // The reported length counts the path without its terminator, and is checked only for accepted
    // messages.
    EXPECT_TRUE(!ok || length == static_cast<int>(std::string(path).size()));
    return Parsed{ok, path, action};
}

TEST_F(UsbDescriptors, UeventsOfADeviceArrivingAndLeaving)
{
    sim::VirtualClock clock;
    sim::SimBus bus(clock);
    sim::SimDeviceConfig config;
    config.vendor = 0x1A2B;
    config.product = 0x3C4D;
    // Bus 1 and address 5 become the zero-padded "001/005" of the node path expected below.
    config.bus = 1;
    config.address = 5;
    const sim::SimDevice& device = bus.Plug(config, false);

    // add@ device, add@ interface, bind@ interface, bind@ device.
    std::vector<Parsed> arrival;
    // The simulator builds these datagrams on request, so they can be examined although the plug
    // itself queued none. The checks below go by index and depend on their order.
    for (const Bytes& event : bus.ArrivalUevents(device))
        arrival.push_back(Parse(event));
    ASSERT_EQ(arrival.size(), 4u);
    EXPECT_TRUE(arrival[0].accepted);
    EXPECT_EQ(arrival[0].path, "/dev/bus/usb/001/005");
    EXPECT_EQ(arrival[0].action, kUeventAdd);
    EXPECT_FALSE(arrival[1].accepted) << "an interface event names no device node";
    EXPECT_FALSE(arrival[2].accepted);
    EXPECT_TRUE(arrival[3].accepted);
    EXPECT_EQ(arrival[3].action, kUeventBind);

    // unbind@ interface, remove@ interface, unbind@ device, remove@ device.
    std::vector<Parsed> removal;
    // The device is still plugged in here; building its removal messages does not need it to have
    // left.
    for (const Bytes& event : bus.RemovalUevents(device))
        removal.push_back(Parse(event));
    ASSERT_EQ(removal.size(), 4u);
    EXPECT_FALSE(removal[0].accepted);
    EXPECT_FALSE(removal[1].accepted);
    EXPECT_EQ(removal[2].action, kUeventBind) << "unbind@ contains bind@";
    EXPECT_TRUE(removal[3].accepted);
    EXPECT_EQ(removal[3].action, kUeventRemove);
    EXPECT_EQ(removal[3].path, "/dev/bus/usb/001/005");
}

TEST_F(UsbDescriptors, UeventTable)
{
    const std::string devpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    // The DEVPATH is the same for every row, so a row's outcome depends on its action and fields
    // alone.
    auto event = [&](const std::string& action, std::vector<std::string> fields) {
        return sim::MakeUevent(action, devpath, fields);
    };
    // The values are hexadecimal without a prefix: vendor, product and device release. This one
    // matches the fixture's first row.
    const std::string product = "PRODUCT=1a2b/3c4d/100";
    // Most refused rows spoil or omit one field of a message that would be accepted, so each shows
    // a single rule. A DEVNAME must start its field and have the form bus/usb/bus/device, because
    // the node path is made by putting /dev/ in front of it. The overlong name has 412 characters,
    // more than the 256-byte path buffer in Parse.
    struct Case {
        const char* name;
        Bytes datagram;
        bool accepted;
        // Left at 0 in refused rows, where it is not compared.
        int action;
    } cases[] = {
        {"change", event("change", {"DEVNAME=bus/usb/001/007", product}), true, kUeventOther},
        {"PRODUCT 1a2b/3c4d/100", event("add", {"DEVNAME=bus/usb/002/010", product}), true, kUeventAdd},
        {"no PRODUCT", event("add", {"DEVNAME=bus/usb/001/007"}), false, 0},
        {"unknown product", event("add", {"DEVNAME=bus/usb/001/007", "PRODUCT=1a2b/9999/100"}), false, 0},
        {"product not hex", event("add", {"DEVNAME=bus/usb/001/007", "PRODUCT=1a2b/3c4x/100"}), false, 0},
        {"no DEVNAME", event("add", {product}), false, 0},
        {"DEVNAME climbing out", event("add", {"DEVNAME=bus/usb/../../sda", product}), false, 0},
        {"DEVNAME of a disk", event("add", {"DEVNAME=sda", product}), false, 0},
        {"DEVNAME absolute", event("add", {"DEVNAME=/etc/shadow", product}), false, 0},
        {"DEVNAME with a tail", event("add", {"DEVNAME=bus/usb/001/007/../../x", product}), false, 0},
        {"DEVNAME too long", event("add", {"DEVNAME=bus/usb/001/" + std::string(400, '7'), product}), false, 0},
        {"DEVNAME inside another value", event("add", {"DEVPATHX=DEVNAME=bus/usb/001/007", product}), false, 0},
        {"empty", {}, false, 0},
        {"garbage", Bytes(300, 0xFF), false, 0},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.datagram);
        EXPECT_EQ(p.accepted, c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(p.action, c.action) << c.name;
        }
    }
    // A message longer than 4096 bytes is read up to 4096.
    Bytes big = event("add", {"DEVNAME=bus/usb/001/007", product});
    // The padding follows the real fields, so DEVNAME and PRODUCT lie well inside the first 4096
    // bytes and the message still counts.
    big.resize(6000, 'A');
    EXPECT_TRUE(Parse(big).accepted);

    UsbDevNode node;
    int action = -1;
    const Bytes add = event("add", {"DEVNAME=bus/usb/003/004", product});
    ASSERT_TRUE(GetUeventDevice(&node, reinterpret_cast<const char*>(add.data()), static_cast<int>(add.size()), &action));
    EXPECT_STREQ(node.path, "/dev/bus/usb/003/004");
    EXPECT_EQ(action, kUeventAdd);
}

// The physical port of a device comes from the end of its DEVPATH.
TEST_F(UsbDescriptors, PortPathFromUevent)
{
    // Only the last component of the DEVPATH counts, which is why the final row gives "9-9". It
    // must be a bus number, a dash and port numbers joined by single dots: "3-1.4.2" is port 2
    // behind port 4 behind port 1 of bus 3. Interfaces such as "1-2:1.0" and root hubs such as
    // "usb1" have no such name.
    struct Case {
        std::string devpath;
        // Empty where no port can be read.
        const char* port;
    } cases[] = {
        {"/devices/pci0000:00/0000:00:14.0/usb1/1-2", "1-2"},
        {"/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4/3-1.4.2", "3-1.4.2"},
        {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", ""},
        {"/devices/pci0000:00/0000:00:14.0/usb1", ""},
        {"/devices/x/1-2..3", ""},
        {"/devices/x/1-2.", ""},
        {"/devices/x/-2", ""},
        {"/devices/x/1-2/../../9-9", "9-9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devpath);
        const Bytes datagram = sim::MakeUevent("add", c.devpath, {"DEVNAME=bus/usb/001/007", "PRODUCT=1a2b/3c4d/100"});
        // Filled beforehand so that the rows without a port prove that the buffer is cleared, not
        // just left alone.
        char port[64] = "stale";
        EXPECT_EQ(UeventPortPath(reinterpret_cast<const char*>(datagram.data()), int(datagram.size()), port,
                                 sizeof(port)),
                  *c.port != '\0');
        EXPECT_STREQ(port, c.port);
        UsbDevNode node;
        int action = -1;
        // A DEVPATH without a usable port does not cost the device its acceptance: the node is
        // still filled in, with an empty port.
        ASSERT_TRUE(GetUeventDevice(&node, reinterpret_cast<const char*>(datagram.data()), int(datagram.size()),
                                    &action));
        EXPECT_STREQ(node.port, c.port);
    }
}

}  // namespace usb_descriptors_test
