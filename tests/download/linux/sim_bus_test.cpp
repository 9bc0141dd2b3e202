#include "session_fixture.h"
#include "support/test_support.h"

#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

namespace orvtest {
namespace {

Bytes Pattern(uint32_t size)
{
    Bytes b(size);
    for (uint32_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

// Reads every uevent that arrives within the wait and classifies it with
// the real parser: {accepted, action, path}.
struct Event {
    bool accepted;
    int action;
    std::string path;
    uint64_t atMs;
};

std::vector<Event> DrainUevents(sim::SimBus& bus, sim::VirtualClock& clock)
{
    std::vector<Event> events;
    uint8_t buffer[4096];
    for (int idle = 0; idle < 3;) {
        const int n = bus.Hotplug().Receive(buffer, sizeof(buffer), 1000);
        if (n <= 0) {
            ++idle;
            continue;
        }
        char path[256] = {};
        int length = 0;
        int action = -1;
        const bool ok = ParseUeventMessage(reinterpret_cast<const char*>(buffer), n, path, sizeof(path), &length, &action);
        events.push_back(Event{ok, action, path, clock.NowMs()});
    }
    return events;
}

// The messages a burn wait sees until the device reports ready.
std::vector<std::pair<int, uint32_t>> PollUntilReady(COrvComm& session, OrvStatus& reply)
{
    std::vector<std::pair<int, uint32_t>> seen;
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(session.GetOrvMessage(reply));
        if (reply.Len() == 0) {
            seen.emplace_back(-1, 0);
            continue;
        }
        const OrvMessage m = DecodeOrvMessage(reply);
        seen.emplace_back(m.kind, m.value);
        if (m.kind == 0 && m.value == 2)
            break;
    }
    return seen;
}

TEST_F(SessionTest, BootRomComesBackAsBootLoaderAndBurns)
{
    sim::LoadScenario(bus, std::string(IT_TEST_DATA) + "/../sim/scenarios/rom_to_loader.json");
    ASSERT_TRUE(bus.Hotplug().Open());

    // The boot ROM is found by the scan and takes its two images.
    std::vector<UsbDevNode> nodes;
    ASSERT_EQ(bus.Backend().ScanUsbDevices(nodes, 8), 1);
    EXPECT_STREQ(nodes[0].path, "/dev/bus/usb/001/005");
    Attach(*bus.Devices()[0]);
    ASSERT_TRUE(SendImage(64));
    ASSERT_TRUE(SendImage(100));
    reply.Clear();
    ASSERT_TRUE(session->Disconnect(reply));
    const uint64_t leftAt = clock.NowMs();

    // The old node is gone.
    bus.ClearTrace();
    EXPECT_FALSE(session->SendPreamble(false));
    EXPECT_EQ(bus.Trace().back().result, -ENODEV);
    session->CloseUsbPort();

    // Its departure and the loader's arrival, as the kernel announces them.
    const std::vector<Event> events = DrainUevents(bus, clock);
    ASSERT_EQ(events.size(), 8u);
    const std::vector<std::tuple<bool, int, std::string>> expected = {
        {false, -1, ""}, {false, -1, ""},                                       // interface unbind, remove
        {true, kUeventBind, "/dev/bus/usb/001/005"},                            // unbind@ device: ignored
        {true, kUeventRemove, "/dev/bus/usb/001/005"},                          // remove@ device
        {true, kUeventAdd, "/dev/bus/usb/001/006"},                             // add@ device, next address
        {false, -1, ""}, {false, -1, ""},                                       // interface add, bind
        {true, kUeventBind, "/dev/bus/usb/001/006"},                            // bind@ device
    };
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].accepted, std::get<0>(expected[i])) << i;
        if (events[i].accepted) {
            EXPECT_EQ(events[i].action, std::get<1>(expected[i])) << i;
            EXPECT_EQ(events[i].path, std::get<2>(expected[i])) << i;
        }
    }
    EXPECT_EQ(events[4].atMs - leftAt, 1500u) << "the loader enumerates after the configured delay";

    // A new session on the new node: the version answer tells a loader.
    sim::SimDevice* loader = bus.Find("/dev/bus/usb/001/006");
    ASSERT_NE(loader, nullptr);
    Attach(*loader);
    reply.Clear();
    ASSERT_TRUE(session->GetVersion(reply));
    const OrvVersionInfo version = DecodeGetVersion(reply);
    EXPECT_STREQ(version.version, "OBM1");
    EXPECT_TRUE(version.emmcReported);
    EXPECT_EQ(version.ddrVendorId, 0x1Fu);
    EXPECT_EQ(version.ddrSizeCode, 8u);
    EXPECT_EQ(version.emmcSizeGiB, 16u);

    // The loader's TIM is not burned; each further image reports its burn.
    ASSERT_TRUE(SendImage(48, 16376, true));
    ASSERT_TRUE(SendImage(5000, 16376, true));
    EXPECT_EQ(PollUntilReady(*session, reply),
              (std::vector<std::pair<int, uint32_t>>{{0, 1}, {2, 5000}, {0, 2}}));
    ASSERT_TRUE(SendImage(300, 16376, true));
    EXPECT_EQ(PollUntilReady(*session, reply),
              (std::vector<std::pair<int, uint32_t>>{{0, 1}, {-1, 0}, {-1, 0}, {2, 5000}, {0, 2}}));
    EXPECT_NE(Log().find("\nOrvlink Notification: Platform is busy 0x1\n"), std::string::npos);

    // The CRC report holds zlib's CRC-32 of every image the loader took.
    reply.Clear();
    ASSERT_TRUE(session->GetImageCrc(reply));
    const ImageCrcReport crcs = DecodeImageCrcReport(reply);
    EXPECT_EQ(crcs.MCPID, 0x12345678u);
    ASSERT_EQ(crcs.ImageNum, 3u);
    const uint32_t sizes[] = {48, 5000, 300};
    const char* ids[] = {"TIMH", "FBFD", "SYSA"};
    for (int i = 0; i < 3; ++i) {
        const Bytes image = Pattern(sizes[i]);
        EXPECT_EQ(crcs.images[i].imageId, Id(ids[i]));
        EXPECT_EQ(crcs.images[i].crc, static_cast<uint32_t>(crc32(0L, image.data(), static_cast<uInt>(image.size()))));
    }
    EXPECT_TRUE(loader->Errors().empty());

    // The loader leaves for good after its Disconnect.
    reply.Clear();
    ASSERT_TRUE(session->Disconnect(reply));
    EXPECT_TRUE(loader->Unplugged());
    const std::vector<Event> gone = DrainUevents(bus, clock);
    ASSERT_EQ(gone.size(), 4u);
    EXPECT_EQ(gone[3].action, kUeventRemove);
    EXPECT_EQ(bus.Devices().size(), 2u) << "no further device";

    // A transfer trace for golden comparisons.
    it::TempDir dir;
    ASSERT_TRUE(bus.WriteTrace(dir / "trace.txt"));
    const std::string text = it::ReadText(dir / "trace.txt");
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first.substr(first.find(' ') + 1), "W /dev/bus/usb/001/006 8 8 2b 00 00 00 00 00 00 00") << first;
}

}  // namespace
}  // namespace orvtest

namespace orvtest {
namespace {

TEST_F(SessionTest, UploadStreamsPagesWithTheirSpareBytes)
{
    sim::SimDeviceConfig config = LoaderConfig();
    config.pageSize = 2048;
    config.bufferSize = 0x1006;  // 4096 data bytes per chunk
    Start(config);
    // Partition 2, offset 8 units of 512 bytes, 0x1000 bytes with spare.
    const uint8_t areaWire[16] = {0, 26, 2, 1, 8, 0, 0, 0, 0x00, 0x10, 0, 0, 1, 0, 0, 0};
    ASSERT_TRUE(session->UploadDataHeader(areaWire));
    Bytes got;
    for (uint32_t left = 4096 + 2 * 64; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, 4096);
        Bytes chunk(n);
        ASSERT_TRUE(session->UploadData(chunk.data(), n, reply));
        got.insert(got.end(), chunk.begin(), chunk.end());
        left -= n;
    }
    // The flash model as the simulator's README writes it down.
    Bytes expected;
    for (uint32_t page = 0; page < 2; ++page) {
        for (uint32_t i = 0; i < 2048; ++i) {
            const uint32_t a = 8 * 512 + page * 2048 + i;
            expected.push_back(static_cast<uint8_t>((a ^ (a >> 8) ^ (a >> 16) ^ (2 * 0x3B)) & 0xFF));
        }
        for (uint32_t j = 0; j < 64; ++j)
            expected.push_back(static_cast<uint8_t>((0xF0 ^ (page + 2 + j)) & 0xFF));
    }
    EXPECT_EQ(got, expected);
}


UsbDevNode NodeOf(const sim::SimDevice& device)
{
    UsbDevNode node;
    std::snprintf(node.path, sizeof(node.path), "%s", device.Path().c_str());
    return node;
}

// A host writes the preamble and reads its acknowledgement: true when both
// moved every byte.
bool PreambleExchange(UsbBackend& usb, UsbDevNode& node)
{
    const Bytes preamble = Preamble();
    uint8_t ack[64];
    return usb.UsbBulkWrite(node, preamble.data(), int(preamble.size()), 100) == int(preamble.size()) &&
           usb.UsbBulkRead(node, ack, sizeof(ack), 100) == int(PreambleAck().size());
}

// An interface is claimed once; a closed file's number stays dead, also
// once its device is opened again; a device that left cannot be opened.
TEST_F(SessionTest, OpenFilesAreClaimedOnceAndTheirNumbersNeverComeBack)
{
    sim::SimDevice& device = bus.Plug(LoaderConfig(), false);
    UsbBackend& usb = bus.Backend();
    UsbDevNode first = NodeOf(device);
    ASSERT_TRUE(usb.OpenUsbDevice(first));
    UsbDevNode second = NodeOf(device);
    errno = 0;
    EXPECT_FALSE(usb.OpenUsbDevice(second));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_TRUE(PreambleExchange(usb, first));

    UsbDevNode stale = first;
    ASSERT_TRUE(usb.CloseUsbDevice(first));
    const Bytes preamble = Preamble();
    bus.ClearTrace();
    EXPECT_EQ(usb.UsbBulkWrite(stale, preamble.data(), int(preamble.size()), 100), -1);
    EXPECT_EQ(errno, EBADF);
    ASSERT_EQ(bus.Trace().size(), 1u);
    EXPECT_EQ(bus.Trace()[0].result, -EBADF);
    EXPECT_EQ(bus.Trace()[0].path, device.Path());

    UsbDevNode again = NodeOf(device);
    ASSERT_TRUE(usb.OpenUsbDevice(again));
    EXPECT_NE(again.fd, stale.fd);
    uint8_t buffer[16];
    EXPECT_EQ(usb.UsbBulkRead(stale, buffer, sizeof(buffer), 100), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(PreambleExchange(usb, again));
    EXPECT_TRUE(usb.CloseUsbDevice(stale));  // closing a dead number leaves the live one open
    EXPECT_TRUE(PreambleExchange(usb, again));

    bus.Unplug(device.Path());
    EXPECT_EQ(usb.UsbBulkWrite(again, preamble.data(), int(preamble.size()), 100), -1);
    EXPECT_EQ(errno, ENODEV);
    UsbDevNode gone = NodeOf(device);
    EXPECT_FALSE(usb.OpenUsbDevice(gone));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(device.Errors().empty());
}

// Boards exchange side by side, each on its own thread, while one board is
// pulled out and the trace and device list are read: every transfer is in
// the trace once, in its device's order, and the pulled board's thread
// ends on ENODEV.
TEST_F(SessionTest, BoardsTransferSideBySideAndTheTraceKeepsEachDevicesOrder)
{
    constexpr int kBoards = 8;
    constexpr int kExchanges = 300;
    std::vector<sim::SimDevice*> devices;
    for (int i = 0; i <= kBoards; ++i)
        devices.push_back(&bus.Plug(LoaderConfig(), false));
    sim::SimDevice& pulled = *devices.back();
    std::atomic<int> pulledExchanges{0};
    std::vector<std::thread> threads;
    std::vector<int> done(kBoards, 0);
    for (int i = 0; i < kBoards; ++i) {
        threads.emplace_back([&, i] {
            UsbDevNode node = NodeOf(*devices[size_t(i)]);
            if (!bus.Backend().OpenUsbDevice(node))
                return;
            while (done[size_t(i)] < kExchanges && PreambleExchange(bus.Backend(), node))
                ++done[size_t(i)];
            bus.Backend().CloseUsbDevice(node);
        });
    }
    int pulledError = 0;
    threads.emplace_back([&] {
        UsbDevNode node = NodeOf(pulled);
        if (!bus.Backend().OpenUsbDevice(node))
            return;
        while (PreambleExchange(bus.Backend(), node))
            ++pulledExchanges;
        pulledError = errno;
    });
    while (pulledExchanges.load() < 10)
        std::this_thread::yield();
    bus.Unplug(pulled.Path());
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(bus.Devices().size(), size_t(kBoards + 1));
        bus.Trace();
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(pulledError, ENODEV);
    EXPECT_EQ(bus.PendingUevents(), bus.RemovalUevents(pulled).size());
    std::map<std::string, std::vector<const sim::SimTransfer*>> byPath;
    const std::vector<sim::SimTransfer> trace = bus.Trace();
    for (const sim::SimTransfer& t : trace)
        byPath[t.path].push_back(&t);
    for (int i = 0; i < kBoards; ++i) {
        EXPECT_EQ(done[size_t(i)], kExchanges) << i;
        const auto& transfers = byPath[devices[size_t(i)]->Path()];
        ASSERT_EQ(transfers.size(), size_t(2 * kExchanges)) << i;
        for (size_t k = 0; k < transfers.size(); ++k) {
            EXPECT_EQ(transfers[k]->direction, k % 2 ? 'R' : 'W') << i << " " << k;
            EXPECT_EQ(transfers[k]->bytes, k % 2 ? PreambleAck() : Preamble()) << i << " " << k;
        }
        EXPECT_EQ(devices[size_t(i)]->CommandCount(sim::kPreambleCode), kExchanges);
        EXPECT_TRUE(devices[size_t(i)]->Errors().empty());
    }
    const auto& last = byPath[pulled.Path()];
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back()->result, -ENODEV);
}

}  // namespace
}  // namespace orvtest
