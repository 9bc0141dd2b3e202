// The General page's Get_From_Flash and Get_From_Efuse: the calibration
// tables of the device become the reference power indexes of power by rate
// and the Power Index selections.
#include <QComboBox>
#include <QLineEdit>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/device_text.h"
#include "wifitest/airbench/general_page.h"

using namespace general;

namespace {

void Error(const char* text)
{
    AppMessages().Show(text, "Error", MsgIcon::Error);
}

std::string Dec(int v)
{
    return std::to_string(v);
}

// Names for the trace only. Groups count from 1, so group 1 is entry 0 and the valid groups are 1
// to 9.
const char* const k5GGroupNames[9] = {"LOW", "MID", "HIGH", "LOW2", "MID2", "HIGH2", "LOW3", "MID3", "High3"};

}  // namespace

// False ends Get_From_Flash, and only a failed thermal read of the ordinary kind gives it. Chips
// 10 and 13 on band 1 have their own thermal and crystal values, where a failure shows a box and
// the rest goes on. A crystal failure never stops the handler.
bool CGeneralPage::ReadFlashThermalAndCrystal(int chip, int band, int iface)
{
    DUTContext* h = g_hDUT;
    std::optional<int> xcap;
    int value = 0;
    int crystal = 0;
    if ((chip == 10 || chip == 13) && band == 1) {
        if (ReadThermal2(h, iface, &value) != 0)
            m_PGThermal[0] = static_cast<unsigned>(value);
        else
            Error("Read Thermal2 from flash failed!");
        if (ReadXCAP2(h, iface, &crystal) != 0)
            xcap = crystal;
        else
            Error("Read XCAP2 from flash failed!");
    } else {
        TextBuffer text;
        if (ReadThermalTSSI(h, iface, &value, text.out()) == 0) {
            Error("Read Thermal from flash failed!");
            return false;
        }
        m_PGThermal[0] = static_cast<unsigned>(value);
        if (ReadXCAP(h, iface, &crystal, text.out()) != 0)
            xcap = crystal;
        else
            Error("Read XCAP from flash failed!");
        using Read = int32_t (*)(DUTContext*, int32_t, int32_t*);
        const Read more[3] = {&ReadThermalTSSI2, &ReadThermalTSSI3, &ReadThermalTSSI4};
        // Chip 15 has three thermal values beyond the first, chips 17 and 18 one. Value i belongs
        // to entry i + 1, because entry 0 is path A.
        const int count = chip == 15 ? 3 : chip == 17 || chip == 18 ? 1 : 0;
        for (int i = 0; i < count; ++i) {
            if (more[i](h, iface, &value) == 0) {
                Error("Read Thermal from flash failed!");
                return false;
            }
            m_PGThermal[static_cast<size_t>(i + 1)] = static_cast<unsigned>(value);
            const int edits[3] = {kPGThermalB, kPGThermalC, kPGThermalD};
            edit(edits[i])->setText(QString::number(value));
        }
    }
    // After a failed Thermal2 read this shows the value held before, since the member was not
    // changed.
    edit(kPGThermalA)->setText(QString::number(m_PGThermal[0]));
    // A failed crystal read supplies no value: the list keeps its selection.
    if (xcap)
        SetSelection(combo(kXCAP), *xcap);
    return true;
}

// Reads the thermal and crystal values, then takes one of two ways by chip: types below 7 and type
// 17 have the 11n tables, the rest the AC tables. The 11n reads are addressed by interface number,
// the AC reads by the Dev selection.
void CGeneralPage::OnGetFromFlash()
{
    if (ConnectionOrBox() == nullptr)
        return;
    // No selection (-1) counts as device 0.
    const int dev = std::clamp(Selection(kDev), 0, 2);
    const int iface = WlanIf();
    const int band = Selection(kBand);
    const int path = ItemDataOrErr(combo(kPath));
    const int chip = GetCurChipType();
    if (!ReadFlashThermalAndCrystal(chip, band, iface))
        return;
    const int numPaths = NumPathsOf(theApp.m_hwRFType);
    if (chip < 7 || chip == 17)
        GetFromFlash11n(chip, band, iface, path, numPaths);
    else
        GetFromFlashAC(chip, band, dev, path, numPaths);
}

// One read brings all tables as texts. They are turned into values for the current channel's
// group, then into indexes in m_idx, then into reference texts and Power Index selections. A
// failed read returns before any of these change.
void CGeneralPage::GetFromFlash11n(int chip, int band, int iface, int path, int numPaths)
{
    TextBuffer cckA, cckB, ht40A, ht40B, diff2S, diff20, diffOfdm;
    int region = 0;
    if (ReadFCW_38CD(g_hDUT, iface, band, &region, cckA.out(), cckB.out(), ht40A.out(), ht40B.out(), diff2S.out(),
                     diff20.out(), diffOfdm.out()) == 0) {
        Error("ReadFCW_38CD failed!");
        return;
    }
    const Tables11n t{cckA.Text(),   cckB.Text(),   ht40A.Text(),   ht40B.Text(),
                      diff2S.Text(), diff20.Text(), diffOfdm.Text()};
    const int bw = Selection(kBandwidth);
    const bool pathKnown = path >= 0 && path <= 3;
    // Clamped so that p is a usable index in any case; the references are still written only when
    // pathKnown holds.
    const auto p = static_cast<size_t>(std::clamp(path, 0, 3));
    // The HT references follow the bandwidth; wider ones keep their texts.
    auto htTexts = [&](std::string& ht1s, std::string& ht2s, size_t x) {
        if (bw == 0) {
            ht1s = Dec(m_idx.m_ht20_1S[x]);
            ht2s = Dec(m_idx.m_ht20_2S[x]);
        } else if (bw == 1) {
            ht1s = Dec(m_idx.m_ht40_1S[x]);
            ht2s = Dec(m_idx.m_ht40_2S[x]);
        }
    };
    // Only chip 2 on band 0 uses the 5 GHz groups here. This branch fills path references and
    // selections, but no per-path texts.
    if (chip == 2 && band == 0) {
        const int group = FlashGroup5G(Selection(kChannel), bw);
        const auto v = Values5G(t, group);
        Derive11n(v, false, m_idx);
        if (pathKnown) {
            m_strPbrRef[kOFDM][0] = Dec(m_idx.m_ofdm54M[p]);
            htTexts(m_strPbrRef[kHT1S][0], m_strPbrRef[kHT2S][0], p);
        }
        AirbenchTrace(fmt::format("m_ofdm54M : {} {}", m_idx.m_ofdm54M[0], m_idx.m_ofdm54M[1]));
        AirbenchTrace("m_mcs7 : " + m_strPbrRef[kHT1S][0]);
        AirbenchTrace("m_mcs15 : " + m_strPbrRef[kHT2S][0]);
        UpdateData(false);
        // A list position, not a rate: 0 to 7 are OFDM and 8 to 15 are MCS0~7. There are no CCK
        // entries before them, unlike in the efuse handler, where OFDM starts at 4.
        const int s = Selection(kRate);
        AirbenchTrace(fmt::format("{} {}", s < 8 ? "OFDM" : s <= 15 ? "MCS0~7" : "MCS8~15", k5GGroupNames[group - 1]));
        // The sums select as they are: one beyond the list selects nothing.
        SetSelection(combo(kPowerA), PowerIndex5G(v[0], s, bw));
        SetSelection(combo(kPowerB), PowerIndex5G(v[1], s, bw));
    } else {
        const auto v = Values24G(t, FlashGroup24G(ItemDataOrErr(combo(kChannel))));
        Derive11n(v, true, m_idx);
        // Path B's texts are written only with exactly two paths; otherwise they keep what they
        // held.
        for (size_t x = 0; x < (numPaths == 2 ? 2u : 1u); ++x) {
            m_strPbrPath[kCCK][x] = Dec(m_idx.m_cck11M[x]);
            m_strPbrPath[kOFDM][x] = Dec(m_idx.m_ofdm54M[x]);
            htTexts(m_strPbrPath[kHT1S][x], m_strPbrPath[kHT2S][x], x);
        }
        if (pathKnown) {
            m_strPbrRef[kCCK][0] = Dec(m_idx.m_cck11M[p]);
            m_strPbrRef[kOFDM][0] = Dec(m_idx.m_ofdm54M[p]);
            htTexts(m_strPbrRef[kHT1S][0], m_strPbrRef[kHT2S][0], p);
        }
        const int group = RateTextGroup11n(ItemDataOrErr(combo(kRate)));
        // Chip 17 has indexes up to 127, the others here up to 63: a text of "70" selects 70 on
        // chip 17 and 63 elsewhere.
        const int top = chip == 17 ? 127 : 63;
        auto value = [&](size_t x) { return std::clamp(DecimalValue(m_strPbrPath[static_cast<size_t>(group)][x]), 0, top); };
        SetSelection(combo(kPowerA), value(0));
        // Path B is set to 0 first and gets its own value below only with RF type 2, so a one-path
        // device does not keep an old selection.
        SetSelection(combo(kPowerB), 0);
        UpdateData(false);
        if (theApp.m_hwRFType == 2) {
            SetSelection(combo(kPowerB), value(1));
            UpdateData(false);
        }
        UpdateData(false);
    }
    FinishGetFromFlash();
}

// Works in three passes: the old texts are set to "0", the tables of all paths are read and
// parsed, then indexes and texts are derived per path. pathCount comes from the chip and bounds
// the reads; numPaths comes from the RF type and decides how many streams count.
void CGeneralPage::GetFromFlashAC(int chip, int band, int dev, int path, int numPaths)
{
    const int pathCount = GetTxPathCount(chip);
    for (auto& ref : m_strPbrRef)
        ref[0] = "0";
    for (int p = 0; p < numPaths && p < 4; ++p) {
        for (auto& texts : m_strPbrPath)
            texts[static_cast<size_t>(p)] = "0";
        m_idx.ClearPath(p);
    }
    // Every read first: a failure ends the handler before anything is derived.
    std::array<AcPathTables, 4> tables{};
    for (int p = 0; p < pathCount; ++p) {
        AcPathTables& t = tables[static_cast<size_t>(p)];
        TextBuffer ht40;
        if (ReadFCW_HT40_1S_Path(g_hDUT, dev, band, p, ht40.out()) == 0) {
            Error("Read HT-40 1S power index failed!");
            return;
        }
        std::array<TextBuffer, 8> diff;
        if (ReadDiff_AC_Path(g_hDUT, dev, band, p, diff[0].out(), diff[1].out(), diff[2].out(), diff[3].out(),
                             diff[4].out(), diff[5].out(), diff[6].out(), diff[7].out()) == 0) {
            Error("Read diff power index failed!");
            return;
        }
        ParseACIndexTable(ht40.Text(), t.ht40, band);
        // Entries 0 to 3 are the tables for one to four streams, and 4 to 7 follow the same
        // pattern but are left out on band 1. With two paths, band 1 parses 0 and 1, while band 0
        // parses 0, 1, 4 and 5.
        const bool parsed[8] = {true,          true,          numPaths >= 3, numPaths == 4,
                                band != 1,     band != 1,     band != 1 && numPaths >= 3,
                                band != 1 && numPaths == 4};
        for (size_t d = 0; d < 8; ++d)
            if (parsed[d])
                ParseACDiffTable(diff[d].Text(), t.first[d], t.second[d]);
        // CCK exists only on 2.4 GHz, so band 0 has no such table to read.
        if (band == 1) {
            TextBuffer cck;
            if (ReadPowerCCK_Path(g_hDUT, dev, p, cck.out()) == 0) {
                Error("Read CCK 1S power index failed!");
                return;
            }
            ParseACIndexTable(cck.Text(), t.cck, band);
        }
    }
    const int channel = ItemDataOrErr(combo(kChannel));
    // On band 1 the tables hold one entry per channel, counted from 0: channel 6 uses entry 5.
    // Elsewhere several channels share a group.
    const int group = band == 1 ? channel - 1 : ChannelToACGroup(channel);
    const int bw = std::max(Selection(kBandwidth), 0);
    const bool vht = theApp.m_boardType != 14 && theApp.m_boardType != 15;
    for (int p = 0; p < pathCount; ++p) {
        DeriveAc(tables[static_cast<size_t>(p)], p, group, band, numPaths, m_idx);
        const auto x = static_cast<size_t>(p);
        if (band == 1)
            m_strPbrPath[kCCK][x] = Dec(m_idx.m_cck11M[x]);
        m_strPbrPath[kOFDM][x] = Dec(m_idx.m_ofdm54M[x]);
        const std::array<int, 4>* ht20[4] = {&m_idx.m_ht20_1S, &m_idx.m_ht20_2S, &m_idx.m_ht20_3S, &m_idx.m_ht20_4S};
        const std::array<int, 4>* ht40[4] = {&m_idx.m_ht40_1S, &m_idx.m_ht40_2S, &m_idx.m_ht40_3S, &m_idx.m_ht40_4S};
        const std::array<int, 4>* ht80[4] = {&m_idx.m_ht80_1S, &m_idx.m_ht80_2S, &m_idx.m_ht80_3S, &m_idx.m_ht80_4S};
        // At least two streams are always filled, even when the RF type gives one path.
        const int streams = numPaths == 4 ? 4 : numPaths >= 3 ? 3 : 2;
        for (int s = 0; s < streams; ++s) {
            // HT goes no wider than 40 MHz, so bandwidth 2 takes the 40 MHz value for HT and the
            // 80 MHz value for VHT below.
            const auto ht = (bw == 0 ? ht20 : ht40)[s];
            m_strPbrPath[static_cast<size_t>(kHT1S + s)][x] = Dec((*ht)[x]);
            if (vht) {
                const auto vt = (bw == 0 ? ht20 : bw == 1 ? ht40 : ht80)[s];
                m_strPbrPath[static_cast<size_t>(kVHT1S + s)][x] = Dec((*vt)[x]);
            }
        }
    }
    // Thermal entry 3 selects power indexes of its own in OnSelchangeThermal, so the values from
    // flash must not replace them.
    if (Selection(kThermal) != 3) {
        // The rate's text per path; a rate no group covers keeps the
        // path's current selection.
        const int rate = ItemDataOrErr(combo(kRate));
        std::optional<int> rateGroup;
        if (rate < 128) {
            // Rates below 128 are in units of 500 kbit/s, so halving gives Mbit/s: 2, 4, 11 and 22
            // become 1, 2, 5 and 11, the CCK rates, with 5.5 rounded down. A rate of 12 becomes 6
            // and counts as OFDM.
            const int l = rate / 2;
            rateGroup = l == 1 || l == 2 || l == 5 || l == 11 ? kCCK : kOFDM;
        } else if (const auto slot = RateSlotOf(rate, m_mpVersion)) {
            rateGroup = slot->group;
        }
        auto pwr = [&](int p) {
            return DecimalValue(m_strPbrPath[static_cast<size_t>(*rateGroup)][static_cast<size_t>(p)]);
        };
        if (rateGroup) {
            // This board and chip take the values of paths 1 and 2 in lists B and C; lists A and D
            // keep their selections.
            if (theApp.m_boardType == 22 && chip == 11) {
                SetSelection(combo(kPowerB), std::clamp(pwr(1), 0, 63));
                SetSelection(combo(kPowerC), std::clamp(pwr(2), 0, 63));
            } else {
                // A value of 90 selects 90 on chip 15 but 63 on chip 8.
                const int top = chip >= 14 ? 127 : 63;
                for (int p = 0; p < pathCount; ++p)
                    SetSelection(combo(PowerCombo(p)), std::clamp(pwr(p), 0, top));
            }
        }
    }
    if (path >= 0 && path <= 3) {
        const auto p = static_cast<size_t>(path);
        // One flag per rate group, in group order. A group that is not shown keeps the "0" given
        // to its reference at the start.
        const bool shown[kRateGroupCount] = {band == 1, true, true, true, numPaths >= 3, numPaths == 4,
                                             vht,       vht,  vht && numPaths >= 3,      vht && numPaths == 4};
        for (int g = 0; g < kRateGroupCount; ++g)
            if (shown[g])
                m_strPbrRef[static_cast<size_t>(g)][0] = m_strPbrPath[static_cast<size_t>(g)][p];
    }
    UpdateData(false);
    FinishGetFromFlash();
}

void CGeneralPage::FinishGetFromFlash()
{
    // The Rx gain kept in flash, before the power.
    const int chip = GetCurChipType();
    // Box 1516 counts only on the two chips for which the Dev handler enables it. The gains must
    // be in the driver's setting before the channel is sent.
    if (Checked(1516) && (chip == 11 || chip == 12)) {
        ApplyRxGainFromFlash();
        OnSelchangeChannel();
    }
    // Works out the index again from the new references and sends it, so the device follows what
    // was read.
    UpdateTxPower();
    UpdateData(false);
}

// Simpler than the flash handler: it always reads with 0, 0 whatever device and band are selected,
// and changes nothing but the Power Index selections of paths A and B. The reference texts and
// m_idx stay as they were, and UpdateTxPower is not called.
void CGeneralPage::OnGetFromEfuse()
{
    if (ConnectionOrBox() == nullptr)
        return;
    TextBuffer cckA, cckB, ht40A, ht40B, diff2S, diff20, diffOfdm;
    if (ReadFCW_38C_Efuse(g_hDUT, 0, 0, cckA.out(), cckB.out(), ht40A.out(), ht40B.out(), diff2S.out(), diff20.out(),
                          diffOfdm.out()) == 0) {
        Error("ReadFCW_38C_Efuse failed!");
        return;
    }
    const Tables11n t{cckA.Text(),   cckB.Text(),   ht40A.Text(),   ht40B.Text(),
                      diff2S.Text(), diff20.Text(), diffOfdm.Text()};
    const int group = EfuseGroup24G(ItemDataOrErr(combo(kChannel)));
    const auto v = Values24G(t, group);
    const int s = Selection(kRate);
    const int bw = Selection(kBandwidth);
    static const char* const kNames[3] = {"LOW", "MID", "High"};
    // The list here starts with four CCK entries, so position 4 is the first OFDM rate and 12 is
    // MCS0. The group counts from 1, so it must be 1 to 3.
    AirbenchTrace(fmt::format("{} {}\n", s <= 3 ? "CCK" : s <= 11 ? "OFDM" : s <= 19 ? "MCS0~7" : "MCS8~15",
                              kNames[group - 1]));
    // The results are not clamped to the list, unlike the 2.4 GHz values from flash. List B is set
    // whatever the RF type.
    SetSelection(combo(kPowerA), PowerIndexEfuse(v[0], s, bw));
    SetSelection(combo(kPowerB), PowerIndexEfuse(v[1], s, bw));
}
