// DPK calibration against the simulated driver and flash tool.
#include <algorithm>
#include <climits>
#include <functional>
#include <map>

#include "airbench_fixture.h"

namespace airbench::testing {
namespace {

using DpkTest = AirbenchTest;

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    for (;;) {
        const size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end - pos));
        if (end == std::string::npos)
            return lines;
        pos = end + 1;
    }
}

std::string Unsigned(int32_t v)
{
    return std::to_string(static_cast<uint32_t>(v));
}

TEST_F(DpkTest, WriteCopiesEveryTableAndReadListsThem)
{
    for (const int32_t fourPaths : {0, 1}) {
        SCOPED_TRACE(fourPaths);
        sim.WithModel([](dutsim::Model& m) {
            m.flash.clear();
            dutsim::DefaultDpkResults(m.wlan[2]);
            return 0;
        });
        EXPECT_EQ(WriteFlashDPK(h, 2, fourPaths), 1);
        const auto lines = Sent();
        EXPECT_EQ(lines.size(), fourPaths ? 92U : 46U);
        EXPECT_EQ(lines.at(0), "flash set RF_DPK_DP_PATH_A_OK 0");
        EXPECT_EQ(lines.at(fourPaths ? 4 : 2), "iwpriv wlan2 mp_dpk RF_DPK_PWSF_2G_A");
        EXPECT_EQ(lines.back(), fourPaths ? "flash set RF_DPK_DP_PATH_D_OK 1" : "flash set RF_DPK_DP_PATH_B_OK 1");
        for (const auto& line : lines) {
            if (line.rfind("iwpriv", 0) == 0) {
                EXPECT_EQ(line.rfind("iwpriv wlan2 mp_dpk RF_DPK_", 0), 0U) << line;
            }
            if (!fourPaths) {
                EXPECT_EQ(line.find("_C"), std::string::npos) << line;
            }
        }

        std::string listing(AIRBENCH_DPK_LISTING_MAX, 'x');
        EXPECT_EQ(ReadFlashDPK(h, 2, fourPaths, listing.data()), 1);
        EXPECT_EQ(Sent().size(), fourPaths ? 64U : 32U);
        const auto listed = Split(listing.c_str());
        ASSERT_EQ(listed.size(), fourPaths ? 32U : 16U);
        // Expected lines from the driver's values: flags as signed decimals,
        // PWSF as the low byte, LUT words as unsigned 32-bit numbers.
        const dutsim::Wlan w = sim.WithModel([](dutsim::Model& m) { return m.wlan[2]; });
        auto pwsf = [&](char p) {
            const auto& v = w.dpk.at(std::string("RF_DPK_PWSF_2G_") + p);
            return std::string("RF_DPK_PWSF_2G_") + p + " " + std::to_string(v[0] & 0xFF) + " " +
                   std::to_string(v[1] & 0xFF) + " " + std::to_string(v[2] & 0xFF);
        };
        auto lut = [&](const std::string& key) {
            std::string line = key + " ";
            for (const int32_t v : w.dpk.at(key))
                line += Unsigned(v) + " ";
            return line;
        };
        EXPECT_EQ(listed[0], "RF_DPK_DP_PATH_A_OK 1");
        EXPECT_EQ(listed[1], "RF_DPK_DP_PATH_B_OK 1");
        EXPECT_EQ(listed[2], pwsf('A'));
        EXPECT_EQ(listed[3], pwsf('B'));
        EXPECT_EQ(listed[4], lut("RF_DPK_LUT_2G_EVEN_A0"));
        EXPECT_EQ(listed[7], lut("RF_DPK_LUT_2G_ODD_B0"));
        EXPECT_EQ(listed[15], lut("RF_DPK_LUT_2G_ODD_B2"));
        if (fourPaths) {
            EXPECT_EQ(listed[16], "RF_DPK_DP_PATH_C_OK 1");
            EXPECT_EQ(listed[18], pwsf('C'));
            EXPECT_EQ(listed[31], lut("RF_DPK_LUT_2G_ODD_D2"));
        }
    }
}

TEST_F(DpkTest, StoredFormsAreDecodedAndTheListingStaysWithinItsMaximum)
{
    sim.WithModel([](dutsim::Model& m) {
        for (const char p : {'A', 'B', 'C', 'D'}) {
            m.flash[std::string("RF_DPK_DP_PATH_") + p + "_OK"] = "-2147483648";
            m.flash[std::string("RF_DPK_PWSF_2G_") + p] = "ffffff";
            for (int k = 0; k < 3; ++k)
                for (const char* half : {"EVEN", "ODD"})
                    m.flash[std::string("RF_DPK_LUT_2G_") + half + "_" + p + std::to_string(k)] = std::string(512, 'f');
        }
        m.flash["RF_DPK_PWSF_2G_A"] = "0a0b0c";
        m.flash["RF_DPK_LUT_2G_EVEN_A0"] = "ffffffff0000000a";  // short: the rest lists as 0
        return 0;
    });
    std::string listing(AIRBENCH_DPK_LISTING_MAX, 'x');
    EXPECT_EQ(ReadFlashDPK(h, 0, 1, listing.data()), 1);
    const auto lines = Split(listing.c_str());
    EXPECT_EQ(lines.at(2), "RF_DPK_PWSF_2G_A 10 11 12");
    EXPECT_EQ(lines.at(3), "RF_DPK_PWSF_2G_B 255 255 255");
    EXPECT_EQ(lines.at(4).substr(0, 46), "RF_DPK_LUT_2G_EVEN_A0 4294967295 10 0 0 0 0 0 ");
    // Longest listing: flags of 11 characters, PWSF numbers of 3 digits,
    // LUT words of 10; one line per key, LUT lines end in a blank.
    sim.WithModel([](dutsim::Model& m) {
        m.flash["RF_DPK_PWSF_2G_A"] = "ffffff";
        m.flash["RF_DPK_LUT_2G_EVEN_A0"] = std::string(512, 'f');
        return 0;
    });
    const size_t flags = 2 * (19 + 1 + 11 + 1), pwsf = 2 * (16 + 3 * 4 + 1);
    const size_t luts = 6 * (21 + 1 + 64 * 11) + 6 * (20 + 1 + 64 * 11) + 11;
    EXPECT_EQ(ReadFlashDPK(h, 0, 0, listing.data()), 1);
    EXPECT_EQ(std::string(listing.c_str()).size(), flags + pwsf + luts);
    EXPECT_EQ(ReadFlashDPK(h, 0, 1, listing.data()), 1);
    EXPECT_EQ(std::string(listing.c_str()).size(), 2 * (flags + pwsf + luts) + 1);
    EXPECT_LT(std::string(listing.c_str()).size(), size_t{AIRBENCH_DPK_LISTING_MAX});
}

TEST_F(DpkTest, FailuresStopWhereThePartsSay)
{
    sim.WithModel([](dutsim::Model& m) {
        dutsim::DefaultDpkResults(m.wlan[0]);
        m.wlan[0].dpk["RF_DPK_DP_PATH_A_OK"] = {0};
        m.wlan[0].dpk["RF_DPK_PWSF_2G_A"] = {-1, 0, 5};
        return 0;
    });
    EXPECT_EQ(IsSupportDPK(h, 0), 1);  // a flag of 0 still answers
    EXPECT_EQ(IsDPKOK(h, 0, 1), 0);
    EXPECT_EQ(Sent().size(), 4U);  // path B never asked
    EXPECT_EQ(IsSupportDPK(h, 1), 0);  // wlan1 knows no DPK keys: empty data reply
    Sent();

    // A bare "ok" to a LUT "flash set" stops the write; the flags stay 0.
    sim.Reply("flash set RF_DPK_LUT_2G_ODD_B1*", "ok", 1);
    EXPECT_EQ(WriteFlashDPK(h, 0, 0), 0);
    const auto lines = Sent();
    EXPECT_EQ(lines.at(4), "flash set RF_DPK_PWSF_2G_A -1 0 5");
    EXPECT_EQ(lines.back().rfind("flash set RF_DPK_LUT_2G_ODD_B1 ", 0), 0U);
    EXPECT_EQ(sim.WithModel([](dutsim::Model& m) { return m.flash["RF_DPK_DP_PATH_A_OK"]; }), "0");

    // Reading fails at PWSF B: the listing holds what was completed.
    EXPECT_EQ(WriteFlashDPK(h, 0, 0), 1);
    sim.WithModel([](dutsim::Model& m) { return m.flash.erase("RF_DPK_PWSF_2G_B"); });
    std::string listing(AIRBENCH_DPK_LISTING_MAX, 'x');
    EXPECT_EQ(ReadFlashDPK(h, 0, 0, listing.data()), 0);
    EXPECT_STREQ(listing.c_str(), "RF_DPK_DP_PATH_A_OK 1\nRF_DPK_DP_PATH_B_OK 1\nRF_DPK_PWSF_2G_A 255 0 5\n");

    Sent();

    // Start and on/off: only a link failure gives 0.
    sim.Reply("*", "ok");
    EXPECT_EQ(SetDPKOn(h, 0, 1), 1);
    EXPECT_EQ(Sent(), std::vector<std::string>{"iwpriv wlan0 mp_dpk on"});
    sim.ClearRules();
    sim.WithModel([](dutsim::Model& m) { return m.wlan[0].dpk["RF_DPK_DP_PATH_A_OK"] = {1}; });
    EXPECT_EQ(StartDPK(h, 0, 0), 1);
    EXPECT_EQ(Sent().at(0), "iwpriv wlan0 mp_dpk start");
    DUTContext* unreachable = OpenDUT("255.255.255.255");
    ASSERT_NE(unreachable, nullptr);
    EXPECT_EQ(StartDPK(unreachable, 0, 0), 0);
    EXPECT_EQ(SetDPKOn(unreachable, 0, 0), 0);
    EXPECT_EQ(CloseDUT(unreachable, 0), 1);
    EXPECT_TRUE(Sent().empty());
}

// Stored DPK settings of interface 0's flash, by key.
std::map<std::string, std::string> StoredDpk(dutsim::DutSim& sim)
{
    return sim.WithModel([](dutsim::Model& m) {
        std::map<std::string, std::string> dpk;
        for (const auto& [key, value] : m.flash)
            if (key.rfind("RF_DPK_", 0) == 0)
                dpk[key] = value;
        return dpk;
    });
}

// A "flash read" that fails on the link (a reply longer than the 1,024-byte
// buffer) or times out reads nothing: that value is neither written nor
// listed, and the operation ends there with 0.
TEST_F(DpkTest, AValueNotReadIsNeverWrittenNorListed)
{
    // The board holds a complete earlier write; the driver now has other
    // results, so any table written would differ from the stored one.
    sim.WithModel([](dutsim::Model& m) {
        dutsim::DefaultDpkResults(m.wlan[0]);
        return 0;
    });
    ASSERT_EQ(WriteFlashDPK(h, 0, 0), 1);
    const auto old = StoredDpk(sim);
    sim.WithModel([](dutsim::Model& m) {
        for (auto& [key, numbers] : m.wlan[0].dpk)
            if (key.find("_OK") == std::string::npos)
                for (auto& v : numbers)
                    v += 3;
        return 0;
    });
    ASSERT_EQ(WriteFlashDPK(h, 0, 0), 1);
    const auto fresh = StoredDpk(sim);
    const auto driver = sim.WithModel([](dutsim::Model& m) { return m.wlan[0].dpk; });
    Sent();

    const std::string tooLong(1100, 'x');
    struct Case {
        const char* name;
        std::function<void()> script;
        size_t goodReads;                  // "flash read" lines answered before the failing one
        bool flagsCleared;                 // the device stored the "flash set ..._OK 0" lines
        std::vector<std::string> written;  // tables of this write stored before the failure
    };
    const std::vector<Case> cases = {
        {"1,100 bytes", [&] { sim.Reply("flash read", tooLong); }, 0, true, {}},
        {"silent", [&] { sim.Silent("*"); clock.step = 100; }, 0, false, {}},
        {"a reply too long at the fourth read",
         [&] {
             // 100 numbers of 13 characters: a data reply over 1,300 bytes
             sim.WithModel([](dutsim::Model& m) {
                 return m.wlan[0].dpk["RF_DPK_LUT_2G_ODD_A0"] = std::vector<int32_t>(100, INT32_MIN);
             });
         },
         3, true, {"RF_DPK_PWSF_2G_A", "RF_DPK_PWSF_2G_B", "RF_DPK_LUT_2G_EVEN_A0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.WithModel([&](dutsim::Model& m) {
            for (const auto& [key, value] : old)
                m.flash[key] = value;
            m.wlan[0].dpk = driver;
            return 0;
        });
        c.script();
        EXPECT_EQ(WriteFlashDPK(h, 0, 0), 0);
        clock.step = 0;
        // flag clears, then per value read: query line, "flash read", and
        // (when it was read) the "flash set" of that value
        const size_t count = 2 + 3 * c.goodReads + 2;
        sim.WaitForCommands(count);
        sim.ClearRules();
        const auto lines = Sent();
        EXPECT_EQ(lines.size(), count);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "flash read");  // nothing after the failed read

        auto want = old;
        for (const auto& key : c.written)
            want[key] = fresh.at(key);
        if (c.flagsCleared)
            want["RF_DPK_DP_PATH_A_OK"] = want["RF_DPK_DP_PATH_B_OK"] = "0";
        EXPECT_EQ(StoredDpk(sim), want);
    }

    // Listing: the keys read before the failure, and 0.
    sim.WithModel([&](dutsim::Model& m) {
        for (const auto& [key, value] : fresh)
            m.flash[key] = value;
        m.wlan[0].dpk = driver;
        return 0;
    });
    std::string listing(AIRBENCH_DPK_LISTING_MAX, 'x');
    sim.Reply("flash read", tooLong);
    EXPECT_EQ(ReadFlashDPK(h, 0, 0, listing.data()), 0);
    EXPECT_STREQ(listing.c_str(), "");
    sim.ClearRules();
    Sent();
    sim.Silent("*");
    clock.step = 100;
    EXPECT_EQ(ReadFlashDPK(h, 0, 0, listing.data()), 0);
    clock.step = 0;
    sim.WaitForCommands(2);  // both lines swallowed before the rule goes
    sim.ClearRules();
    EXPECT_STREQ(listing.c_str(), "");
    sim.WithModel([&](dutsim::Model& m) { return m.flash["RF_DPK_PWSF_2G_A"] = tooLong; });
    EXPECT_EQ(ReadFlashDPK(h, 0, 1, listing.data()), 0);
    EXPECT_STREQ(listing.c_str(), "RF_DPK_DP_PATH_A_OK 1\nRF_DPK_DP_PATH_B_OK 1\n");

    // A path whose flag read failed is not calibrated, whatever path A said.
    EXPECT_EQ(IsDPKOK(h, 0, 0), 1);
    sim.WithModel([](dutsim::Model& m) {
        return m.wlan[0].dpk["RF_DPK_DP_PATH_B_OK"] = std::vector<int32_t>(100, INT32_MIN);
    });
    EXPECT_EQ(IsDPKOK(h, 0, 0), 0);
}

}  // namespace
}  // namespace airbench::testing
