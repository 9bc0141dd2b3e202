/*
 * Runs the engine's JTAG re-enable command against a simulated boot ROM. Each test plugs in a
 * device, starts the engine with InitializeBL and polls the recorded notifications until the pass
 * or abort message arrives. It then checks what the device received, what was reported and what
 * the logs hold. The device thread does not leave by itself after its result, so each run is ended
 * with TerminateBL.
 */
#include "engine_fixture.h"
#include "jtag_key_fixture.h"

#include "download/burnhold/engine_logs.h"
#include "sim/sim_device.h"
#include "sim/sim_jtag.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace bhtest {
namespace {

using burnhold_engine::kNotifyAbort;
using burnhold_engine::kNotifyMessage;
using burnhold_engine::kNotifyPassed;
using burnhold_engine::kResultAbnormalEnd;
using burnhold_engine::kResultStepFailed;
using orvtest::Cat;
using orvtest::Id;
using orvtest::Le32;
using namespace jtagtest;

// The TIMH id sits at byte 4, and with the 60 filler bytes the image is 68 bytes long.
const Bytes kTim = Cat(Cat(Le32(0x30101), Le32(Id("TIMH"))), Bytes(60, 0x5A));
// Seven bytes is not a multiple of four, so padding or rounding in the transfer would show when
// the received image is compared.
const Bytes kObm = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};

// Gives each test a fresh 1024-bit key and its key file, and the helpers to plug in a device, fill
// the engine's parameters and count notifications. The simulated JTAG part is shared with the
// device configuration, so a test can ask it for the outcome afterwards; each Plug call replaces
// it.
class JtagSessionTest : public EngineTest {
protected:
    void SetUp() override
    {
        key = MakeKey(folder, 1024);
        // A fatal failure here keeps the test body from running without a key.
        ASSERT_FALSE(key.n.empty());
        it::WriteText(folder / "jtag.key", KeyFileText(key));
        // The engine as the program builds it: its JTAG thread slot is filled.
    }
    // A boot ROM that asks for the TIM and the OBM, then checks the
    // signature with `deviceKey`'s public key.
    sim::SimDevice& Plug(const OracleKey& deviceKey, bool fast)
    {
        sim::SimDeviceConfig config = RomConfig();
        config.fast = fast;
        const uint32_t length = deviceKey.bits / 8;
        // Both numbers are handed over least significant byte first and at the full key length,
        // 128 bytes each for 1024 bits.
        jtag = std::make_shared<sim::SimJtag>(WordsToBytes(deviceKey.n.data(), length),
                                              WordsToBytes(deviceKey.e.data(), length), length);
        config.jtag = jtag;
        return bus.Plug(config, false);
    }
    InstanceParam Param(int32_t platform)
    {
        InstanceParam param;
        param.PlatformType = platform;
        param.Command = InstanceParam::kJtagReenable;
        param.SingleDevice = 1;
        param.DkbTimPath = folder / "tim.bin";
        it::WriteFile(param.DkbTimPath, kTim);
        // The OBM file carries its id in front, as every image but the TIM.
        param.DkbImagePath = folder / "obm.bin";
        // The file is 11 bytes, but the device must receive only the 7 bytes of kObm: the id in
        // front is not sent.
        it::WriteFile(param.DkbImagePath, Cat(Le32(Id("OBMI")), kObm));
        param.JtagKeyFilePath = folder / "jtag.key";
        return param;
    }
    size_t Delivered(int32_t kind, const std::string& text)
    {
        size_t count = 0;
        // Kind and whole text must both match. The records are not cleared here, so the count
        // grows over several runs in one test.
        for (const auto& r : records.Records())
            count += r.kind == kind && text == r.message;
        return count;
    }
    std::string PortLog(const std::string& name = "1-2.log") { return it::ReadText(folder / name); }

    OracleKey key;
    std::shared_ptr<sim::SimJtag> jtag;
};

TEST_F(JtagSessionTest, BootRomTakesTheImagesAndTheSignedPasswordThenTheThreadWaitsForTheStop)
{
    // Platform 13 asks for fast download; the key and signature still go as
    // plain Data frames after the fast-downloaded images.
    size_t runs = 0;
    // Both runs add to the same records, so the expected counts are compared with runs and not
    // with 1.
    for (const auto& [platform, fast] : {std::pair{19, false}, std::pair{13, true}}) {
        SCOPED_TRACE(platform);
        ++runs;
        sim::SimDevice& dev = Plug(key, fast);
        const InstanceParam param = Param(platform);
        ASSERT_TRUE(Engine().InitializeBL(&param)) << EngineLog();
        ASSERT_TRUE(WaitFor([&] { return Delivered(kNotifyPassed, "BootRom JtagEnable Successfully") == runs; }))
            << EngineLog() << PortLog();

        // This stays without a value until the device has checked a signature, so it is tested
        // before it is dereferenced.
        ASSERT_TRUE(jtag->Verified().has_value());
        EXPECT_TRUE(*jtag->Verified());
        EXPECT_TRUE(jtag->Errors().empty());
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(dev.Errors().empty()) << dev.Errors().front();
        ASSERT_EQ(dev.Images().size(), 2u);
        EXPECT_TRUE(dev.Images()[0].bytes == kTim);
        EXPECT_TRUE(dev.Images()[1].bytes == kObm);
        // The expected key data is the exponent in 128 bytes followed by 128 zero bytes; the
        // modulus is not part of it.
        Bytes keyData = WordsToBytes(key.e.data(), key.bits / 8);
        keyData.resize(2 * keyData.size(), 0);
        EXPECT_TRUE(jtag->PublicKeyData() == keyData);
        EXPECT_EQ(Delivered(kNotifyMessage, "\nCompleted JTAG Reenable\n"), runs);
        EXPECT_EQ(dev.CommandCount(0x31), 1);

        // The thread has closed its log and waits: the record stays listed
        // until the run stops.
        ASSERT_TRUE(WaitFor([&] {
            return PortLog().find("\r\nBootRomJtagEnableThread Completed!\r\nEnd Time:") != std::string::npos;
        }));
        EXPECT_EQ(PortLog().find("*******NOTE:: Fast Download is NOW activated!") != std::string::npos, fast);
        // The pause gives the thread time to drop off the list, so that a wrong early exit would
        // show in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(Engine().DeviceCount(), 1u);
        // The private key is never written anywhere.
        const std::string secret = burnhold_engine::Format("%08X", key.d[0]);
        // The lowest word of the private exponent is searched for in the same eight upper-case
        // digits that the key file uses.
        EXPECT_EQ(PortLog().find(secret), std::string::npos);
        EXPECT_EQ(EngineLog().find(secret), std::string::npos);

        EXPECT_TRUE(Engine().TerminateBL());
        EXPECT_EQ(Engine().DeviceCount(), 0u);
        // Once TerminateBL has returned, no further notification may arrive.
        const size_t seen = records.Count();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(records.Count(), seen);
    }
}

TEST_F(JtagSessionTest, SignatureTheBootRomRefusesFailsTheThreadWhichStillWaitsForTheStop)
{
    // MakeKey names its file after the key size alone, so a second 1024-bit key in the same folder
    // would overwrite the first one's PEM file.
    it::TempDir other;
    const OracleKey deviceKey = MakeKey(other, 1024);
    ASSERT_FALSE(deviceKey.n.empty());
    // The device checks with this other key while the engine signs with the one in the key file,
    // so the signature cannot match.
    Plug(deviceKey, false);
    const InstanceParam param = Param(19);
    ASSERT_TRUE(Engine().InitializeBL(&param)) << EngineLog();
    ASSERT_TRUE(WaitFor([&] { return Delivered(kNotifyAbort, "BootRomJtagEnableThread Failed...") == 1; }))
        << EngineLog();
    ASSERT_TRUE(jtag->Verified().has_value());
    EXPECT_FALSE(*jtag->Verified());

    // Only records with a nonzero result are kept, written as kind/result and text. Comparing the
    // whole list also fixes the order: the failed step first, then the abort of the thread.
    std::vector<std::string> tail;
    for (const auto& r : records.Records())
        if (r.result != 0)
            tail.push_back(std::to_string(r.kind) + "/" + std::to_string(r.result) + " " + r.message);
    EXPECT_EQ(tail, (std::vector<std::string>{"10/14 SignedPassword Data command failed",
                                              "6/12 BootRomJtagEnableThread Failed..."}));
    EXPECT_EQ(Delivered(kNotifyMessage, " SignedPassword data command get NACK"), 1u);
    // The failure log may appear only after the abort notification, so the folder is polled.
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename().string().find("_1-2_failed.log") != std::string::npos)
                return true;
        return false;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Engine().DeviceCount(), 1u);
    EXPECT_TRUE(Engine().TerminateBL());
    EXPECT_EQ(Engine().DeviceCount(), 0u);
}

TEST_F(JtagSessionTest, KeyFileWithoutKeySizeSendsAnEmptyPublicKeyAndCannotSign)
{
    // Without its "[Keys_Data]" section the key is 0 bytes long.
    std::string text = KeyFileText(key);
    // Cuts everything up to the end of the key size line, which leaves the text starting at the
    // exponent block.
    text = text.substr(text.find('\n', text.find("Key_Size_in_bits")) + 1);
    // Replaces the file from SetUp, and has to happen before the engine starts and reads it.
    it::WriteText(folder / "jtag.key", text);
    Plug(key, false);
    const InstanceParam param = Param(19);
    ASSERT_TRUE(Engine().InitializeBL(&param)) << EngineLog();
    ASSERT_TRUE(WaitFor([&] { return Delivered(kNotifyAbort, "BootRomJtagEnableThread Failed...") == 1; }))
        << EngineLog();
    EXPECT_TRUE(jtag->PublicKeyData().empty());
    // Signing fails on the engine's side, so the device never gets a signature to check.
    EXPECT_FALSE(jtag->Verified().has_value());
    bool refused = false;
    for (const auto& r : records.Records())
        refused |= r.result == kResultStepFailed && std::string(r.message) == " SignDataWithKeyFile failed ";
    EXPECT_TRUE(refused);
    EXPECT_TRUE(Engine().TerminateBL());
}

TEST_F(JtagSessionTest, GrantTheBuffersCannotServeFailsTheImage)
{
    // A grant of 0 would never move the image on; one over the 16 KiB chunk
    // buffer of a plain download would overrun it.
    size_t runs = 0;
    // 16385 is one byte more than 16 KiB, the smallest grant that is too large.
    for (uint32_t grant : {0u, 16385u}) {
        SCOPED_TRACE(grant);
        ++runs;
        sim::SimDeviceConfig config = RomConfig();
        sim::SimFault fault = MakeFault("grant", 0x2A, 1);
        fault.value = grant;
        fault.hasValue = true;
        config.faults = {fault};
        sim::SimDevice& dev = bus.Plug(config, false);
        const InstanceParam param = Param(19);
        ASSERT_TRUE(Engine().InitializeBL(&param)) << EngineLog();
        ASSERT_TRUE(WaitFor([&] { return Delivered(kNotifyAbort, "BootRomJtagEnableThread Failed...") == runs; }))
            << EngineLog();
        // The image has to fail before any 0x22 command reaches the device.
        EXPECT_EQ(dev.CommandCount(0x22), 0);
        EXPECT_TRUE(Engine().TerminateBL());
        // The old device leaves the bus so that the next pass can plug in one with the other
        // grant.
        bus.Unplug(dev.Path());
        // Logs from earlier passes stay in the folder, so the first pass finds one matching file
        // and the second finds two.
        size_t logged = 0;
        const std::string line = "\r\nData header CMD failed\r\n\r\nDownloadImage failed...";
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename().string().find("_failed.log") != std::string::npos)
                logged += it::ReadText(entry.path().string()).find(line) != std::string::npos;
        EXPECT_EQ(logged, runs);
        // The next failure log gets a name of its own.
        clock.SleepMs(1000);
    }
}

}  // namespace
}  // namespace bhtest
