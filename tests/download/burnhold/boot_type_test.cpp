/*
 * Checks how the download engine decides what kind of device has answered and which image set it
 * should get. A simulated device sends a version reply of a chosen length, the engine compares its
 * texts with a table and, for a boot loader, picks a set by DDR id and eMMC size. Results are read
 * from the device context, the records reported to the host and the session's log, which do not
 * always tell the same story. Later tests call the set choice and the handling of target messages
 * directly.
 */
#include "engine_fixture.h"

namespace bhtest {
namespace {

using burnhold_engine::GetBootTypeFromVersion;
using burnhold_engine::ImageSet;
using orvtest::Cat;
using orvtest::Le32;

// A boot loader as the version table's row of platform 19 names it.
sim::SimDeviceConfig Platform19Loader(int length)
{
    // The date is written in hex so that its digits read as the table's text "08052015". The
    // length sets how much the reply can tell: at 16 bytes neither DDR nor eMMC, at 20 the DDR, at
    // 24 both.
    sim::SimDeviceConfig c = LoaderConfig();
    c.version = "3313";
    c.date = 0x08052015;
    c.processor = "PTL2";
    c.versionLength = length;
    return c;
}

// Each typing run goes through Type(), which starts a device and then sets the engine's platform,
// flash type and image sets before asking for the boot type.
class BootTypeTest : public SessionRig {
protected:
    // Types the device with the engine set up for `flashType` and the given
    // image sets (DDR id, eMMC size).
    bool Type(const sim::SimDeviceConfig& config, int32_t flashType,
              const std::vector<std::pair<std::string, std::string>>& sets = {{"", ""}}, int32_t ddrCount = 0,
              int32_t emmcCount = 1)
    {
        Start(config);
        CDownloadEngineWin& e = Engine();
        e.platformType = 19;
        e.flashType = flashType;
        e.multiDdrCount = ddrCount;
        e.multiEmmcCount = emmcCount;
        // Destroys the sets of an earlier call, so a selectedImageSet pointer kept from before it
        // must not be used afterwards.
        e.fbfImageSets.clear();
        for (const auto& [ddr, emmc] : sets) {
            e.fbfImageSets.push_back(std::make_unique<ImageSet>());
            e.fbfImageSets.back()->ddrId = ddr;
            e.fbfImageSets.back()->emmcSize = emmc;
        }
        return e.GetDeviceBootType(device);
    }
    std::vector<std::string> Refusals()
    {
        std::vector<std::string> lines;
        // Picks device errors, which begin with "15/", and records whose second field is 255.
        // Other records, such as the boot type text, are passed over.
        for (const std::string& line : records.Lines())
            if (line.rfind("15/", 0) == 0 || line.find("/255/") != std::string::npos)
                lines.push_back(line);
        return lines;
    }
};

TEST_F(BootTypeTest, VersionReplyLengthDecidesWhatIsRead)
{
    struct Case {
        int length;
        bool ok;
        const char* typeText;
    };
    // Twelve bytes is the shortest reply accepted: 11 fails, while 12 and 16 give the same result.
    for (const Case& c : {Case{11, false, nullptr}, Case{12, true, "BootRom,Processor: CPU0,FlashID: 0x0"},
                          Case{16, true, "BootRom,Processor: CPU0,FlashID: 0x0"}}) {
        SCOPED_TRACE(c.length);
        sim::SimDeviceConfig config = RomConfig();
        config.versionLength = c.length;
        // The records keep growing over the loop, so only those added by this case are looked at.
        const size_t before = records.Count();
        EXPECT_EQ(Type(config, 5), c.ok);
        const auto lines = records.Lines();
        const std::vector<std::string> mine(lines.begin() + long(before), lines.end());
        if (c.ok) {
            // The type is kept in two places, the device context and the session, and both must
            // agree.
            EXPECT_EQ(device.deviceType.load(), 1);
            EXPECT_EQ(session->bootType, 1);
            EXPECT_EQ(mine.back(), std::string("10/0/0 ") + c.typeText);
        }
        else {
            EXPECT_NE(Log().find("\r\nGet device type failed.\r\n"), std::string::npos);
            EXPECT_EQ(mine.back(), "10/255/0 Get device type failed.");
        }
    }
}

TEST_F(BootTypeTest, RowTextsMustBeginTheDevicesTexts)
{
    EXPECT_EQ(GetBootTypeFromVersion(19, "08052015", "3313", "PTL2"), 2);
    // Longer device texts still match, since the row's text is only compared as a beginning. "33"
    // is shorter than the row's "3313" and therefore does not, which leaves type 1.
    EXPECT_EQ(GetBootTypeFromVersion(19, "0805201599", "3313x", "PTL2y"), 2);
    EXPECT_EQ(GetBootTypeFromVersion(19, "x08052015", "3313", "PTL2"), 1);
    EXPECT_EQ(GetBootTypeFromVersion(19, "08052015", "33", "PTL2"), 1);
    // Platform 6 has no row, and 0 is what the caller turns into the unknown device refusal.
    EXPECT_EQ(GetBootTypeFromVersion(6, "08052015", "3313", "PTL2"), 0);

    EXPECT_TRUE(Type(Platform19Loader(16), 5));
    EXPECT_EQ(device.deviceType.load(), 2);
    EXPECT_EQ(records.Lines().back(), "10/0/0 BootLoader,Processor: PTL2,FlashID: 0x0");
    EXPECT_NE(Log().find("\r\nVersion: 3313\r\nDate: 08052015\r\nProcessor: PTL2"), std::string::npos) << Log();
}

TEST_F(BootTypeTest, UnknownPlatformIsAnUnknownDevice)
{
    Start(RomConfig());
    // Set by hand because Type() would put platform 19 here.
    Engine().platformType = 6;
    EXPECT_FALSE(Engine().GetDeviceBootType(device));
    EXPECT_EQ(records.Lines().back(), "15/0/0 Unkown Device");
    EXPECT_NE(Log().find("\r\nUnkown Device\r\n"), std::string::npos);
}

// eMMC flash: a boot loader that cannot say which DDR or eMMC it has, or
// one that no set fits, is refused.
TEST_F(BootTypeTest, EmmcBootLoaderIsRefusedWithoutAMatchingSet)
{
    const std::vector<std::pair<std::string, std::string>> sets = {{"0x0608", "0x200000000"},
                                                                   {"0x0109", "0x400000000"}};
    // At 24 bytes the reply carries vendor 1, code 9 and 16 GiB, which correspond to 0x0109 and
    // 0x400000000, the second set.
    sim::SimDeviceConfig emmc = Platform19Loader(24);
    emmc.ddrVendor = 1;
    emmc.ddrCode = 9;
    emmc.emmcGiB = 16;

    EXPECT_FALSE(Type(Platform19Loader(16), 1, sets, 2, 1));
    EXPECT_EQ(Refusals(), (std::vector<std::string>{"15/0/0 OBM don't suppport multiple DDR feature.",
                                                    "10/255/0 OBM don't suppport multiple DDR feature."}));
    EXPECT_NE(Log().find("OBM don't suppport multiple DDR feature.\r\n"), std::string::npos);

    // The DDR is known at 20 bytes, so the refusal moves on to the eMMC size, of which there are
    // two to choose from.
    EXPECT_FALSE(Type(Platform19Loader(20), 1, sets, 2, 2));
    EXPECT_EQ(Refusals().back(), "10/255/0 OBM don't suppport multiple eMMC feature.");

    EXPECT_TRUE(Type(emmc, 1, sets, 2, 2));
    EXPECT_EQ(device.selectedImageSet, Engine().fbfImageSets[1].get());

    // Vendor 1 and code 7 combine to 0x107, which no set lists.
    emmc.ddrCode = 7;
    EXPECT_FALSE(Type(emmc, 1, sets, 2, 2));
    EXPECT_EQ(Refusals().back(),
              "10/255/0 DDRType is not found , OBM read vendor DDR Pid 0x107, can't find it in blf configure \n");

    // Two sets but neither DDR nor eMMC to tell them apart: nothing can be chosen, even though the
    // device reports both.
    EXPECT_FALSE(Type(emmc, 1, sets, 0, 1));
    EXPECT_EQ(Refusals().back(), "10/255/0 InitialBL have issue\n");
}

TEST_F(BootTypeTest, NandBootLoaderWithoutMatchingDdrIsRefusedInItsLogOnly)
{
    sim::SimDeviceConfig loader = Platform19Loader(20);
    loader.ddrVendor = 6;
    loader.ddrCode = 1;
    EXPECT_FALSE(Type(loader, 0, {{"0x0608", ""}, {"0x0109", ""}}, 2, 1));
    // Unlike the eMMC case, the host gets no refusal record, so the return value and the log are
    // the only signs.
    EXPECT_TRUE(Refusals().empty());
    EXPECT_NE(Log().find("DDRType is not found , OBM read vendor DDR Pid 0x601, can't find it in blf configure \r\n"),
              std::string::npos);

    // Code 8 makes the id 0x0608, which the first set carries.
    loader.ddrCode = 8;
    EXPECT_TRUE(Type(loader, 4, {{"0x0608", ""}, {"0x0109", ""}}, 2, 1));
    EXPECT_EQ(device.selectedImageSet, Engine().fbfImageSets[0].get());
}

TEST_F(BootTypeTest, SpiNorBootLoaderTakesTheFirstSet)
{
    // The 16-byte reply names neither DDR nor eMMC, yet the counts of 2 and 3 cause no refusal
    // with this flash type.
    EXPECT_TRUE(Type(Platform19Loader(16), 2, {{"0x0608", ""}, {"0x0109", ""}}, 2, 3));
    EXPECT_EQ(device.selectedImageSet, Engine().fbfImageSets[0].get());
}

TEST_F(BootTypeTest, ImageSetChoiceByDdrAndEmmc)
{
    CDownloadEngineWin& e = Engine();
    // Replaces the sets and both counts together; a count above 1 is what makes the choice depend
    // on that property.
    const auto sets = [&](std::vector<std::pair<std::string, std::string>> texts, int ddr, int emmc) {
        e.fbfImageSets.clear();
        for (auto& [d, m] : texts) {
            e.fbfImageSets.push_back(std::make_unique<ImageSet>());
            e.fbfImageSets.back()->ddrId = d;
            e.fbfImageSets.back()->emmcSize = m;
        }
        e.multiDdrCount = ddr;
        e.multiEmmcCount = emmc;
    };
    // No device is started in this test: the choice needs only the sets, the counts and the
    // numbers passed in.
    DeviceContextWin d;
    // One set: chosen whatever the device reports.
    sets({{"0x0608", ""}}, 3, 3);
    EXPECT_EQ(e.SelectImageSet(d, 99, 99, 99), 0);
    EXPECT_EQ(d.selectedImageSet, e.fbfImageSets[0].get());
    EXPECT_EQ(e.SelectImageSetByDdr(d, 99, 99), 0);

    sets({{"0x0608", "0x200000000"}, {"1544", "0x400000000"}, {"010", "0x400000000"}}, 2, 1);
    // Vendor 6 and code 8 form 0x0608. The second set's 1544 is the same number, so the first
    // match wins, and with an eMMC count of 1 the size of 0 is not compared.
    EXPECT_EQ(e.SelectImageSet(d, 6, 8, 0), 0);
    EXPECT_EQ(d.selectedImageSet, e.fbfImageSets[0].get());
    EXPECT_EQ(e.SelectImageSet(d, 6, 8, 0), 0);
    EXPECT_EQ(e.SelectImageSetByDdr(d, 6, 8), 0);
    // 1 is the result for a DDR that no set fits.
    EXPECT_EQ(e.SelectImageSet(d, 6, 9, 0), 1);
    EXPECT_EQ(e.SelectImageSet(d, 0x77, 8, 0), 1);  // not a DDR maker
    // "%i": 1544 decimal is 0x0608 too; 010 is octal 8.
    sets({{"1544", ""}, {"010", ""}}, 2, 1);
    EXPECT_EQ(e.SelectImageSetByDdr(d, 6, 8), 0);
    EXPECT_EQ(d.selectedImageSet, e.fbfImageSets[0].get());
    // 010 equals vendor 0 with code 8, but a vendor of 0 finds nothing.
    EXPECT_EQ(e.SelectImageSetByDdr(d, 0, 8), 1);

    // eMMC only, and both.
    sets({{"", "0x200000000"}, {"", "0x400000000"}}, 0, 2);
    // 16 GiB is 16 * 0x40000000 = 0x400000000 bytes, the second set's size.
    EXPECT_EQ(e.SelectImageSet(d, 1, 0, 16), 0);
    EXPECT_EQ(d.selectedImageSet, e.fbfImageSets[1].get());
    sets({{"0x0101", "0x200000000"}, {"0x0102", "0x400000000"}, {"0x0101", "0x400000000"}}, 2, 2);
    // The first set fits by DDR alone and the second by size alone; only the third fits both.
    EXPECT_EQ(e.SelectImageSet(d, 1, 1, 16), 0);
    EXPECT_EQ(d.selectedImageSet, e.fbfImageSets[2].get());
    sets({{"0x0101", ""}, {"0x0102", ""}}, 0, 1);
    // 3 means that there are several sets and no property to choose by.
    EXPECT_EQ(e.SelectImageSet(d, 1, 1, 0), 3);

    // Vendor 10's parts match by the vendor byte alone.
    sets({{"0x0608", ""}, {"0x0A33", ""}, {"0x0A08", ""}}, 2, 1);
    // Vendor 10 is 0x0A, so code 0x77 is ignored and the first set with that high byte is taken.
    // The same code with vendor 6 is compared in full and fails.
    EXPECT_EQ(e.SelectImageSetByDdr(d, 10, 0x77), 0);
    EXPECT_EQ(d.selectedImageSet, e.fbfImageSets[1].get());
    EXPECT_EQ(e.SelectImageSetByDdr(d, 6, 0x77), 1);
}

TEST_F(BootTypeTest, TargetMessagesStopUnaskedOperations)
{
    // Kind 0 is a notification and kind 1 an error. For kind 0, the values 4, 3 and 7 go on only
    // if the matching option of the three flags is set; an unlisted value such as 0x7777 is
    // reported and goes on. Kind 1 stops the run, and the other kinds tried pass without a record.
    struct Case {
        uint8_t kind;
        uint32_t value;
        bool eraseAll, resetBbt, eraseOnly;
        bool goesOn;
        std::string last;  // the last record, "" for none
    };
    const Case cases[] = {
        {0, 4, true, false, false, true, "10/0/0 Erase All flash begin"},
        {0, 4, false, false, false, false, "10/0/0 Do unexpected erase all flash in OBM "},
        {0, 3, false, false, false, false, "10/0/0 Do unexpected ResetBBT in OBM "},
        {0, 3, false, true, false, true, ""},
        {0, 7, false, false, false, false, "10/0/0 Do unexpected erase all flash without burning in OBM "},
        {0, 7, false, false, true, true, ""},
        {0, 0x7777, false, false, false, true, "10/0/0 \nNotification Code: 0x7777\n"},
        {1, 0x7777, false, false, false, false, "10/0/0 \nOrvlink Error Code: 0x7777\n"},
        {3, 4, false, false, false, true, ""},
        {5, 4, false, false, false, true, ""},
        {6, 7, false, false, false, true, ""},
    };
    Start(LoaderConfig());
    CDownloadEngineWin& e = Engine();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << "/" << c.value);
        e.eraseAll = c.eraseAll;
        e.resetBbt = c.resetBbt;
        e.eraseOnly = c.eraseOnly;
        const size_t before = records.Count();
        OrvStatus message;
        // The kind sits at byte 6 of the raw message and the value in the four bytes from 8,
        // lowest byte first.
        message.raw[6] = c.kind;
        const Bytes value = Le32(c.value);
        std::copy(value.begin(), value.end(), message.raw + 8);
        uint32_t got = 0;
        EXPECT_EQ(e.ReportTargetMessage(device, message, got), c.goesOn);
        // The value is handed back even when the operation is refused.
        EXPECT_EQ(got, c.value);
        const auto lines = records.Lines();
        if (c.last.empty() && c.kind != 0) {
            EXPECT_EQ(lines.size(), before);
        }
        else if (!c.last.empty()) {
            EXPECT_EQ(lines.back(), c.last);
        }
        // A refused notification leaves two records, a device error and then the text, so the
        // error is the last but one.
        if (!c.goesOn && c.kind == 0) {
            // The device error before it carries the value 0.
            EXPECT_EQ(lines[lines.size() - 2].rfind("15/21/0 Do unexpected", 0), 0u) << lines[lines.size() - 2];
        }
    }
    EXPECT_NE(Log().find("\r\n Do unexpected erase all flash in OBM\r\n"), std::string::npos);
}

}  // namespace
}  // namespace bhtest
