#include "wifitest/airbench/calibration/flash_page_ac_rules.h"

#include <cstdlib>

#include "wifitest/airbench/calibration/flash_page_ac_forms.h"
#include "wifitest/airbench/calibration/flash_page_ac_ids.h"

namespace flashac {

namespace {

constexpr std::array<Half, 2> kHalves = {kUpper, kLower};

void Set(AcEffects& e, int id, bool on)
{
    e.enable[id] = on;
}

void Cells(AcEffects& e, DiffRow row, Half half, bool on)
{
    for (const int id : DiffRows()[row].half[half].cells)
        Set(e, id, on);
}

void Selector(AcEffects& e, DiffRow row, Half half, bool on)
{
    Set(e, DiffRows()[row].half[half].selector, on);
}

// Cells and selector of a row in both halves.
void Row(AcEffects& e, DiffRow row, bool on)
{
    for (const Half h : kHalves) {
        Cells(e, row, h, on);
        Selector(e, row, h, on);
    }
}

void TextRow(AcEffects& e, const std::array<std::array<int, kColumns>, 2>& cells, Half half, bool on)
{
    for (const int id : cells[half])
        Set(e, id, on);
}

bool RfFourOrFive(int rfType)
{
    return rfType == 4 || rfType == 5;
}

// 1: the interface list, and the thermal fields of paths B to D.
void InterfaceAndThermals(const AcFacts& f, AcEffects& e)
{
    Set(e, kICInterface, true);
    Set(e, kThermalB, f.chip == 18 || f.chip == 15);
    Set(e, kThermalC, f.chip == 15);
    Set(e, kThermalD, f.chip == 15);
}

// 2: fresh crystal lists, empty thermal fields.
void RefillCrystalAndThermal(const AcFacts& f, AcEffects& e)
{
    e.crystal5G = CrystalCount5G(f.chip);
    e.crystal2G = kCrystalCount2G;
    e.emptied.push_back(kThermal5G);
    e.emptied.push_back(kThermal2G);
}

// 3: no 11ac chip: nothing of the tables, addresses or single values.
void NotAnAcChip(const AcFacts& f, AcEffects& e)
{
    if (f.chip >= 7)
        return;
    for (const int id : {kRegion, kPAType, kThermal5G, kThermal2G, kXCap5G, kXCap2G, kMacAddress, kVapAddress,
                         kWanAddress, kLanAddress, kVAPIndex})
        Set(e, id, false);
    for (const Half h : kHalves) {
        TextRow(e, CckCells(), h, false);
        TextRow(e, Ht40Cells(), h, false);
    }
    for (int r = 0; r < kDiffRowCount; ++r)
        Row(e, static_cast<DiffRow>(r), false);
}

// 4: an 11ac chip: the rows every such chip has, 80 MHz ones at 5 GHz.
void AcChipRows(const AcFacts& f, AcEffects& e)
{
    if (f.chip < 7)
        return;
    for (const int id : {kRegion, kMacAddress, kVapAddress, kWanAddress, kLanAddress, kVAPIndex})
        Set(e, id, true);
    const bool band5G = !f.band2G;
    const bool more80 = RfFourOrFive(f.rfType) || f.chip == 14 || f.chip == 15;
    for (const Half h : kHalves) {
        for (const DiffRow r : {kOFDM, kHT20_1S, kHT20_2S, kHT40_2S}) {
            Selector(e, r, h, true);
            Cells(e, r, h, true);
        }
        for (const DiffRow r : {kHT80_1S, kHT80_2S}) {
            Selector(e, r, h, band5G);
            Cells(e, r, h, band5G);
        }
        if (more80)
            for (const DiffRow r : {kHT80_3S, kHT80_4S}) {
                Selector(e, r, h, band5G);
                Cells(e, r, h, band5G);
            }
        TextRow(e, CckCells(), h, f.band2G);
        TextRow(e, Ht40Cells(), h, true);
    }
}

// 4a: at 2.4 GHz only the group columns take power indexes. The band
// change sets these columns too; as a rule here they also outlast every
// later run of the rules (path pair, TSSI).
void GroupColumns2G(const AcFacts& f, AcEffects& e)
{
    if (f.chip < 7 || !f.band2G)
        return;
    for (const auto& [id, on] : BandColumns(f.chip, true))
        Set(e, id, on);
}

// 5: the receive-gain rows of chips 11 and 12, at 5 GHz.
void RxGainRow(const AcFacts& f, AcEffects& e)
{
    if (f.chip != 11 && f.chip != 12)
        return;
    for (const Half h : kHalves)
        for (const int id : RxGainRows()[h].cells)
            Set(e, id, !f.band2G);
}

// 6: single-path chips have no lower half.
void SinglePath(const AcFacts& f, AcEffects& e)
{
    if (f.chip != 10 && f.chip != 13)
        return;
    TextRow(e, CckCells(), kLower, false);
    TextRow(e, Ht40Cells(), kLower, false);
    for (const DiffRow r : {kOFDM, kHT20_1S, kHT20_2S, kHT40_2S, kHT80_1S, kHT80_2S}) {
        Cells(e, r, kLower, false);
        Selector(e, r, kLower, false);
    }
}

// 7: chip 9 has no 80 MHz.
void No80MHz(const AcFacts& f, AcEffects& e)
{
    if (f.chip != 9)
        return;
    Row(e, kHT80_1S, false);
    Row(e, kHT80_2S, false);
}

// 8: the thermal field and crystal list of the band.
void ThermalAndCrystalOfBand(const AcFacts& f, AcEffects& e)
{
    if (f.chip < 7)
        return;
    Set(e, kThermal5G, !f.band2G);
    Set(e, kXCap5G, !f.band2G);
    Set(e, kThermal2G, f.band2G);
    Set(e, kXCap2G, f.band2G);
}

// 9: three spatial streams.
void ThreeStreams(const AcFacts& f, AcEffects& e)
{
    const int c = f.chip;
    if (c != 11 && c != 12 && c != 14 && c != 15) {
        for (const DiffRow r : {kHT20_3S, kHT40_3S, kHT80_3S})
            Row(e, r, false);
        return;
    }
    Row(e, kHT20_3S, true);
    Row(e, kHT40_3S, true);
    if (c == 11 || c == 12 || c == 15)
        Row(e, kHT80_3S, true);
    if (c == 14) {
        Row(e, kHT20_4S, true);
        Row(e, kHT40_4S, true);
    }
}

// 10: four spatial streams.
void FourStreams(const AcFacts& f, AcEffects& e)
{
    const bool on = FourStream(f.chip);
    for (const DiffRow r : {kHT20_4S, kHT40_4S, kHT80_4S})
        Row(e, r, on);
}

// 11: on a router board the host processor holds the VAP and WAN addresses.
void RouterBoard(const AcFacts& f, AcEffects& e)
{
    for (const int id : {kVAPIndex, kVapAddress, kWanAddress})
        Set(e, id, !f.router);
}

// 12: chips that keep one difference table per pair use the upper half
// only; their second pair has none of its own.
void SharedTableHalves(const AcFacts& f, AcEffects& e)
{
    if (!SharedTable(f.chip))
        return;
    for (int r = 0; r < kDiffRowCount; ++r) {
        Cells(e, static_cast<DiffRow>(r), kLower, false);
        Selector(e, static_cast<DiffRow>(r), kLower, false);
    }
    if (f.pair != 1)
        return;
    const DiffHalfIds& ofdm = DiffRows()[kOFDM].half[kUpper];
    for (const int id : ofdm.cells)
        e.select[id] = 0;
    e.select[ofdm.selector] = 0;
    for (int r = 0; r < kDiffRowCount; ++r) {
        Cells(e, static_cast<DiffRow>(r), kUpper, false);
        Selector(e, static_cast<DiffRow>(r), kUpper, false);
    }
}

// 13: TSSI by chip and RFE type.
void TssiAllowed(const AcFacts& f, AcEffects& e)
{
    bool allowed = false;
    if ((f.chip == 18 || f.chip == 15) && f.readRfeType) {
        if (const std::optional<std::string> text = f.readRfeType()) {
            char* end = nullptr;
            const long rfe = std::strtol(text->c_str(), &end, 10);
            // A text without a leading number is no RFE type.
            if (end != text->c_str()) {
                const bool refused =
                    f.chip == 18 ? (rfe == 1 || rfe == 3) : (rfe == 1 || rfe == 4 || rfe == 5);
                allowed = !refused;
            }
        }
    }
    Set(e, kTSSI, allowed);
    if (!allowed) {
        e.tssi = false;
        e.tssiChecked = false;
    }
}

// 14: in TSSI mode only the one-stream indexes are calibrated.
void TssiMode(const AcFacts&, AcEffects& e)
{
    if (!e.tssi) {
        e.ht40Caption = "HT40_1S";
        return;
    }
    for (const Half h : kHalves) {
        TextRow(e, CckCells(), h, false);
        TextRow(e, Ht40Cells(), h, true);
    }
    for (int r = 0; r < kDiffRowCount; ++r)
        Row(e, static_cast<DiffRow>(r), false);
    e.ht40Caption = "TSSI_HT40_1S";
}

}  // namespace

const std::vector<AcRule>& AcControlRules()
{
    static const std::vector<AcRule> rules = {
        {"interface and thermals", InterfaceAndThermals},
        {"crystal lists and thermal fields", RefillCrystalAndThermal},
        {"not an 11ac chip", NotAnAcChip},
        {"11ac rows", AcChipRows},
        {"2.4 GHz group columns", GroupColumns2G},
        {"receive gain", RxGainRow},
        {"single path", SinglePath},
        {"no 80 MHz", No80MHz},
        {"thermal and crystal of the band", ThermalAndCrystalOfBand},
        {"three streams", ThreeStreams},
        {"four streams", FourStreams},
        {"router board", RouterBoard},
        {"shared table", SharedTableHalves},
        {"TSSI allowed", TssiAllowed},
        {"TSSI mode", TssiMode},
    };
    return rules;
}

AcEffects RunAcControlRules(const AcFacts& facts)
{
    AcEffects e;
    e.tssi = facts.tssi;
    e.tssiChecked = facts.tssi;
    for (const AcRule& rule : AcControlRules()) {
        rule.apply(facts, e);
        e.ran.emplace_back(rule.name);
    }
    return e;
}

std::map<int, bool> BandColumns(int chip, bool band2G)
{
    std::map<int, bool> enable;
    if (!band2G) {
        for (const Half h : kHalves)
            for (const int id : CckCells()[h])
                enable[id] = false;
        return enable;
    }
    if (chip < 7)
        return enable;
    const bool lowerToo = chip == 7 || chip == 8 || chip == 11 || chip == 12 || chip == 14;
    for (int k = 0; k < kColumns; ++k) {
        const auto col = static_cast<size_t>(k);
        if (IsGroupColumn2G(k)) {
            enable[CckCells()[kUpper][col]] = true;
            enable[Ht40Cells()[kUpper][col]] = true;
            // Other chips' lower cells stay as the enabling rules left them.
            if (lowerToo) {
                enable[CckCells()[kLower][col]] = true;
                enable[Ht40Cells()[kLower][col]] = true;
            }
            continue;
        }
        enable[CckCells()[kUpper][col]] = k == 13;
        enable[Ht40Cells()[kUpper][col]] = false;
        enable[CckCells()[kLower][col]] = k == 13 && lowerToo;
        enable[Ht40Cells()[kLower][col]] = false;
    }
    return enable;
}

}  // namespace flashac
