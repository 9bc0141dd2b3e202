// One driver request to the CP channel driver.
#include "device/flashlib/msocket_control.h"

#include "device/flashlib/cp_image.h"
#include "device/platform/devnode.h"
#include "flashlib_fixture.h"

namespace msocket_control_test {

// The tests send channel requests to a fake driver node and check what arrives there. The node's
// handler stores each request as a Request and echoes the payload in a reply with status 0; a
// mutex guards the list, and the test takes it before reading.
struct Request {
    uint32_t op;
    uint32_t arg;
    std::vector<uint8_t> payload;
};

TEST(MsocketControlTest, RequestsCarryTheirArgument)
{
    devtest::DeviceRoot root;
    std::filesystem::create_directories(root / "/dev");
    std::vector<Request> seen;
    std::mutex mutex;
    devtest::FakeNodeDriver node(root / "/dev/msocket", [&](uint32_t op, uint32_t arg, const std::vector<uint8_t>& payload) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({op, arg, payload});
        return device::makeNodeReply(0, payload.data(), payload.size());
    });
    ASSERT_EQ(cp_set_channel_mode(), 0);
    // A zero argument means no payload, as the last check shows.
    ASSERT_EQ(MsocketControl(0xD101, 0), 0);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].op, 3u);
    EXPECT_EQ(seen[0].arg, 0x4004D106u);
    EXPECT_EQ(seen[0].payload, (std::vector<uint8_t>{'G', '+', 'G', '4'}));
    EXPECT_EQ(seen[1].arg, 0xD101u);
    EXPECT_TRUE(seen[1].payload.empty());
}

TEST(MsocketControlTest, AMissingNodeGivesTheNegativeDescriptor)
{
    devtest::DeviceRoot root;
    flashtest::LogCapture log;
    // This root has no node, so opening it fails and the negative result is passed on.
    EXPECT_LT(MsocketControl(0xD102, 0), 0);
    EXPECT_TRUE(log.contains("msocket_control: open device /dev/msocket failed"));
}

}  // namespace msocket_control_test
