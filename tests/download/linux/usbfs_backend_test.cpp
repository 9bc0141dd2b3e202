/*
 * Runs the usbfs backend on a temporary folder of plain files that hold descriptor bytes in place
 * of device nodes. Scans parse those files and, given a fake sysfs folder, match each one to a
 * port name. Open and bulk calls reach real ioctls, which a plain file refuses, so those tests
 * cover failures, argument checks and cleanup. The virtual clock shows how long retries waited.
 */
#include "download/linux/usbfs_backend.h"
#include "download/linux/usb_descriptors.h"
#include "sim/sim_bus.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace usbfs_backend_test {

using Bytes = std::vector<uint8_t>;

// Joins an 18-byte device descriptor, a 9-byte configuration header and 23 bytes per interface, so
// one interface gives 50 bytes. Ids go low byte first: product 0x3C4D is stored as 4D 3C. The
// total length field of the configuration stays 0.
Bytes Descriptors(int product, int interfaces, uint8_t iSerial)
{
    Bytes d = {18, 1, 0, 2, 0, 0, 0, 64, 0x2B, 0x1A, static_cast<uint8_t>(product), static_cast<uint8_t>(product >> 8),
               0, 1, 0, 0, iSerial, 1,
               9, 2, 0, 0, static_cast<uint8_t>(interfaces), 1, 0, 0x80, 50};
    for (int i = 0; i < interfaces; ++i) {
        // An interface descriptor with two bulk endpoints, 0x81 in and 0x01 out, each with
        // 512-byte packets.
        const Bytes interface = {9, 4, static_cast<uint8_t>(i), 0, 2, 0xFF, 0, 0, 0,
                                 7, 5, 0x81, 2, 0, 2, 0, 7, 5, 0x01, 2, 0, 2, 0};
        d.insert(d.end(), interface.begin(), interface.end());
    }
    return d;
}

class UsbfsBackendTest : public ::testing::Test {
protected:
    // The table is set through a free function, not through the backend, so it must be filled
    // before a scan. The -1 accepts both interfaces of the composite device below.
    void SetUp() override { SetOrvlinkUsbIdTable({{0x1A2B, 0x3C4D, -1}}); }
    // Keeps the accepted ids from reaching later tests in the same process.
    void TearDown() override { SetOrvlinkUsbIdTable({}); }
    void Device(const std::string& bus, const std::string& device, const Bytes& bytes)
    {
        std::filesystem::create_directories(dir / bus);
        it::WriteFile(dir / (bus + "/" + device), bytes);
    }

    it::TempDir dir;
    sim::VirtualClock clock;
};

TEST_F(UsbfsBackendTest, ScansAFakeDeviceFolder)
{
    Device("001", "002", Descriptors(0x3C4D, 1, 0));
    Device("001", "003", Descriptors(0x3C4D, 2, 0));           // composite: two nodes
    Device("001", "004", Descriptors(0x9999, 1, 0));           // not accepted
    Bytes seventeen = Descriptors(0x3C4D, 1, 0);
    // One byte short of a whole device descriptor.
    seventeen.resize(17);
    Device("002", "001", seventeen);                           // too short
    Device("usb1", "005", Descriptors(0x3C4D, 1, 0));          // not a bus folder
    Device("003", "x01", Descriptors(0x3C4D, 1, 0));           // not a device node
    Device("003", "007", Descriptors(0x3C4D, 1, 3));           // has a serial number

    UsbfsBackend backend(dir.path(), clock);
    std::vector<UsbDevNode> nodes;
    // One node for 001/002, two for 001/003 and one for 003/007; they come in bus and device
    // order, which the indexes below rely on.
    ASSERT_EQ(backend.ScanUsbDevices(nodes, 16), 4);
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(std::string(nodes[0].path), dir / "001/002");
    EXPECT_STREQ(nodes[0].serial, "None") << "no iSerialNumber";
    EXPECT_EQ(std::string(nodes[1].path), dir / "001/003");
    EXPECT_EQ(std::string(nodes[2].path), dir / "001/003");
    EXPECT_EQ(std::string(nodes[3].path), dir / "003/007");
    EXPECT_STREQ(nodes[3].serial, "") << "the string descriptor cannot be read from a plain file";
    // A scan only lists devices; descriptor and endpoints stay at -1 until a node is opened.
    for (const UsbDevNode& node : nodes) {
        EXPECT_EQ(node.fd, -1);
        EXPECT_EQ(node.inEndpoint, -1);
    }

    // The caller's capacity bounds the count.
    nodes.clear();
    // The limit counts nodes, not devices, so it can fall between the two interfaces of 001/003.
    EXPECT_EQ(backend.ScanUsbDevices(nodes, 2), 2);
    EXPECT_EQ(nodes.size(), 2u);

    // No device folder at all.
    UsbfsBackend none(dir / "missing", clock);
    nodes.clear();
    EXPECT_EQ(none.ScanUsbDevices(nodes, 16), 0);
}

TEST_F(UsbfsBackendTest, ScanNamesEachDeviceByItsPort)
{
    Device("001", "002", Descriptors(0x3C4D, 1, 0));
    Device("001", "009", Descriptors(0x3C4D, 1, 0));
    Device("003", "004", Descriptors(0x3C4D, 1, 0));
    // Bus and device number together tie a sysfs entry to a node: 1 and 2 belong to 001/002,
    // although the folder names are padded with zeros.
    const auto sysfsDevice = [&](const std::string& name, const char* bus, const char* address) {
        std::filesystem::create_directories(dir / ("sys/" + name));
        it::WriteText(dir / ("sys/" + name + "/busnum"), std::string(bus) + "\n");
        it::WriteText(dir / ("sys/" + name + "/devnum"), std::string(address) + "\n");
    };
    sysfsDevice("usb1", "1", "1");      // the root hub is no port
    sysfsDevice("1-2", "1", "2");
    // Claims address 9 so that device 001/009 would wrongly get a port if interface entries were
    // taken.
    sysfsDevice("1-2:1.0", "1", "9");   // an interface is no port
    sysfsDevice("3-1.4.2", "3", "4");
    std::vector<UsbDevNode> nodes;
    UsbfsBackend here(dir.path(), clock);
    here.SetSysfsRoot(dir / "sys");
    ASSERT_EQ(here.ScanUsbDevices(nodes, 16), 3);
    EXPECT_STREQ(nodes[0].port, "1-2");
    EXPECT_STREQ(nodes[1].port, "") << "no sysfs entry of that address";
    EXPECT_STREQ(nodes[2].port, "3-1.4.2");
}

TEST_F(UsbfsBackendTest, ScansTheTreeTheSimulatorWrites)
{
    sim::SimBus bus(clock);
    sim::SimDeviceConfig config;
    config.vendor = 0x1A2B;
    config.product = 0x3C4D;
    bus.Plug(config, false);
    // Device numbers start again on the second bus, hence 002/001 below; its two interfaces and
    // the first device make three nodes.
    config.bus = 2;
    config.interfaces = 2;
    bus.Plug(config, false);
    bus.WriteDescriptorTree(dir.path());
    UsbfsBackend backend(dir.path(), clock);
    std::vector<UsbDevNode> nodes;
    ASSERT_EQ(backend.ScanUsbDevices(nodes, 16), 3);
    EXPECT_EQ(std::string(nodes[0].path), dir / "001/001");
    EXPECT_EQ(std::string(nodes[2].path), dir / "002/001");
}

TEST_F(UsbfsBackendTest, OpenNeedsTheInterfaceClaimAndCloseClears)
{
    Device("001", "002", Descriptors(0x3C4D, 1, 0));
    UsbfsBackend backend(dir.path(), clock);
    UsbDevNode node;
    std::snprintf(node.path, sizeof(node.path), "%s", (dir / "001/002").c_str());
    EXPECT_FALSE(backend.OpenUsbDevice(node)) << "a plain file takes no interface claim";
    // Opening the file works and the claim ioctl fails, so the descriptor must be given back, and
    // ENOTTY must outlast that cleanup for the caller.
    EXPECT_EQ(node.fd, -1);
    EXPECT_EQ(errno, ENOTTY);

    UsbDevNode missing;
    std::snprintf(missing.path, sizeof(missing.path), "%s", (dir / "001/099").c_str());
    EXPECT_FALSE(backend.OpenUsbDevice(missing));
    EXPECT_FALSE(backend.CloseUsbDevice(missing)) << "nothing to close";
}

TEST_F(UsbfsBackendTest, BulkTransfersCheckEndpointsAndRetryReads)
{
    Device("001", "002", Descriptors(0x3C4D, 1, 0));
    UsbfsBackend backend(dir.path(), clock);
    UsbDevNode node;
    std::snprintf(node.path, sizeof(node.path), "%s", (dir / "001/002").c_str());
    // Opened by hand, with endpoints filled in below, because OpenUsbDevice refuses a plain file.
    node.fd = ::open(node.path, O_RDWR | O_CLOEXEC);
    ASSERT_GE(node.fd, 0);
    node.inEndpoint = 0x81;
    node.outEndpoint = 0x01;
    uint8_t buffer[16];

    // An empty read and a negative write length return 0 at once, without the ioctl that would
    // fail here.
    EXPECT_EQ(backend.UsbBulkRead(node, buffer, 0, 100), 0);
    EXPECT_EQ(backend.UsbBulkWrite(node, buffer, -1, 100), 0);
    // The ioctl fails on a plain file: six attempts 10 ms apart.
    EXPECT_EQ(backend.UsbBulkRead(node, buffer, 16, 100), -1);
    // Six attempts have five waits between them, 5 x 10 ms. The total also shows that the empty
    // read above did not wait.
    EXPECT_EQ(clock.NowMs(), 50u);
    // A write of length 0 is a real transfer, unlike one of length -1, so it reaches the ioctl and
    // fails.
    EXPECT_EQ(backend.UsbBulkWrite(node, buffer, 0, 100), -1);
    EXPECT_EQ(backend.UsbBulkWrite(node, buffer, 16, 100), -1);

    // Endpoint 0 is the USB control endpoint and carries no bulk data.
    node.inEndpoint = 0;
    node.outEndpoint = 0;
    EXPECT_EQ(backend.UsbBulkRead(node, buffer, 16, 100), -1);
    EXPECT_EQ(backend.UsbBulkWrite(node, buffer, 16, 100), -1);

    EXPECT_TRUE(backend.CloseUsbDevice(node));
    EXPECT_EQ(node.fd, -1);
    EXPECT_STREQ(node.path, "");
    // The first close set the descriptor to -1, which leaves nothing to close.
    EXPECT_FALSE(backend.CloseUsbDevice(node)) << "a second close";
}

}  // namespace usbfs_backend_test
