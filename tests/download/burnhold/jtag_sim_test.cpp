#include "download/burnhold/jtag_key_file.h"
#include "jtag_key_fixture.h"
#include "sim/sim_bus.h"
#include "sim/sim_codec.h"
#include "sim/sim_device.h"
#include "sim/sim_jtag.h"
#include "sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace jtagtest;

// The host's side of the exchange, frame by frame, on a simulated boot ROM.
class JtagHost {
public:
    explicit JtagHost(sim::SimDevice& device) : m_device(device) {}

    // Writes a command frame and reads its reply (at most `replySize`).
    Bytes Command(uint8_t cmd, const Bytes& data = {}, size_t replySize = 6)
    {
        Bytes frame = {cmd, m_seq++, 0, 0};
        sim::AppendU32(frame, static_cast<uint32_t>(data.size()));
        frame.insert(frame.end(), data.begin(), data.end());
        int error = 0;
        uint64_t waitUs = 0;
        EXPECT_EQ(m_device.Write(frame.data(), frame.size(), 1000, &error, &waitUs), static_cast<int>(frame.size()));
        Bytes reply(replySize);
        const int n = m_device.Read(reply.data(), reply.size(), 1000, &error, &waitUs);
        EXPECT_GE(n, 6) << "error " << error;
        reply.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return reply;
    }

private:
    sim::SimDevice& m_device;
    uint8_t m_seq = 0;
};

TEST(JtagSim, BootRomAcceptsThePasswordSignedWithTheKeyFileAndRefusesAnyOther)
{
    it::TempDir dir;
    const OracleKey key = MakeKey(dir, 2048);
    ASSERT_FALSE(key.n.empty());
    it::WriteText(dir / "key.txt", KeyFileText(key));
    CJtagKeyFile file(dir / "key.txt");
    ASSERT_TRUE(file.Parse());
    const uint32_t length = file.keyLength();

    sim::VirtualClock clock;
    sim::SimBus bus(clock);
    sim::SimDeviceConfig config;
    config.jtag = std::make_shared<sim::SimJtag>(WordsToBytes(key.n.data(), length),
                                                 WordsToBytes(key.e.data(), length), length);
    sim::SimDevice& device = bus.Plug(config, false);
    JtagHost host(device);

    // Public key data: the exponent's L bytes and L zero bytes.
    EXPECT_EQ(host.Command(0x24, {}, 10)[3], 0);
    Bytes keyData = WordsToBytes(key.e.data(), length);
    keyData.resize(2 * length, 0);
    EXPECT_TRUE(file.PublicKeyData() == keyData);
    EXPECT_EQ(host.Command(0x22, file.PublicKeyData())[3], 0);
    EXPECT_TRUE(config.jtag->PublicKeyData() == keyData);

    for (bool tamper : {false, true}) {
        SCOPED_TRACE(tamper ? "tampered" : "signed");
        const Bytes password = host.Command(0x28, {}, 14);
        ASSERT_EQ(password.size(), 14u);
        ASSERT_EQ(password[5], 8);
        const Bytes challenge(password.begin() + 6, password.end());
        EXPECT_TRUE(challenge == config.jtag->Challenge());

        uint32_t signature[256] = {};
        CJtagKeyFile signer(dir / "key.txt");
        ASSERT_TRUE(signer.Parse());
        ASSERT_TRUE(signer.SignPassword(challenge.data(), challenge.size(), signature));
        for (uint32_t w : signer.privateKey())
            ASSERT_EQ(w, 0u) << "the key outlived its signature";
        Bytes signatureBytes = WordsToBytes(signature, length);
        if (tamper)
            signatureBytes[0] ^= 1;
        EXPECT_EQ(host.Command(0x25)[3], 0);
        EXPECT_EQ(host.Command(0x22, signatureBytes)[3], tamper ? 1 : 0);
        ASSERT_TRUE(config.jtag->Verified().has_value());
        EXPECT_EQ(*config.jtag->Verified(), !tamper);
    }
    // Done closes the exchange, Disconnect lets the boot ROM go.
    EXPECT_EQ(host.Command(0x30)[3], 0);
    EXPECT_EQ(host.Command(0x31)[3], 0);
    EXPECT_TRUE(config.jtag->Errors().empty());
    EXPECT_TRUE(device.Errors().empty());
    file.Cleanse();
}

}  // namespace
