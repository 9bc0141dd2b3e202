// The 11ac page's device commands: flash and efuse read, write and sync of
// its addresses, single values and power tables, the VAP address and the
// K-Free switch. Every step is one command-library call on the connection
// the sheet handed over; a failed step is named in a box.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <fmt/format.h>

#include <climits>
#include <cstdlib>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/text_buffer.h"
#include "wifitest/airbench/base/wait_cursor.h"
#include "wifitest/airbench/calibration/flash_page_ac.h"
#include "wifitest/airbench/calibration/page_helpers.h"
#include "wifitest/airbenchapi/airbenchapi.h"

using namespace flashac;
using calibration::SelectListed;

namespace {

// The number a single-value field holds: a decimal number with its sign at
// the start, as far as it goes; anything else is 0.
int FieldNumber(const std::string& text)
{
    // strtol skips leading white space and stops at the first character that is no digit, so "32
    // dB" gives 32 and an empty field gives 0.
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Where long is wider than int, a number such as 99999999999 would not survive the cast, so it
    // is held to the int range first.
    return static_cast<int>(std::max<long>(INT_MIN, std::min<long>(INT_MAX, value)));
}

// Efuse bytes are burnt once: a value that is no byte is never sent.
bool IsByte(int value)
{
    // OnEfuseWrite tests this before the call, so 256 or -1 ends in an error box with nothing
    // burnt; OnEfuseRead uses it to pass over a crystal value outside the range.
    return value >= 0 && value <= 255;
}

// The difference texts of one path in the order the pair reads give them.
struct PathDifferences {
    // After a read each text is a hex run, one byte per column, with the first named row in the
    // high four bits and the second in the low four. For a write the same bytes are held as a
    // decimal list instead.
    std::string ofdm;     // "20BW1S_OFDM1T": HT20_1S, OFDM
    std::string twoS;     // "40BW2S_20BW2S": HT40_2S, HT20_2S
    std::string threeS;   // "40BW3S_20BW3S": HT40_3S, HT20_3S
    std::string fourS;    // "40BW4S_20BW4S": HT40_4S, HT20_4S
    // The index is the stream count less one. Entries that no command fills stay empty, and an
    // empty text changes no list when it is shown.
    std::array<std::string, 4> ht80;  // "80BW1S_160BW1S" .. "80BW4S_160BW4S"
};

}  // namespace

// ---- Grid rows ----

void CFlashPage_AC::ShowColumns(Row& row, const Columns& columns)
{
    // A column the device text did not reach has no value, and the row keeps the string it had.
    // Only the member row changes here, so UpdateData(false) has to follow before the edits show
    // it.
    for (size_t k = 0; k < row.size(); ++k)
        if (columns[k])
            row[k] = IndexText(*columns[k]);
}

// Sets two rows of lists from one text: the byte "3f" in a column gives code 3 to firstRow and
// code 15 to secondRow, each turned into a list entry by EntryOfCode. An empty text leaves both
// rows as they are, so callers may pass texts their chip does not supply.
void CFlashPage_AC::ShowDifferences(DiffRow firstRow, DiffRow secondRow, Half half, const std::string& text)
{
    const auto columns = DifferenceColumns(text);
    for (size_t k = 0; k < columns.size(); ++k) {
        if (!columns[k])
            continue;
        SetSelection(combo(DiffRows()[firstRow].half[half].cells[k]), EntryOfCode(columns[k]->first));
        SetSelection(combo(DiffRows()[secondRow].half[half].cells[k]), EntryOfCode(columns[k]->second));
    }
}

void CFlashPage_AC::Show80MHz(DiffRow row, Half half, const std::string& text)
{
    // The second digit is the 160 MHz difference, which the page does not keep.
    const auto columns = DifferenceColumns(text);
    // Columns beyond the end of the text keep their selection, as in ShowDifferences.
    for (size_t k = 0; k < columns.size(); ++k)
        if (columns[k])
            SetSelection(combo(DiffRows()[row].half[half].cells[k]), EntryOfCode(columns[k]->first));
}

RowCodes CFlashPage_AC::Codes(DiffRow row, Half half) const
{
    RowCodes codes{};
    // A list without a selection has index -1, which goes through CodeOfEntry like any other; the
    // text builders later keep only the low four bits of each code.
    for (size_t k = 0; k < codes.size(); ++k)
        codes[k] = CodeOfEntry(combo(DiffRows()[row].half[half].cells[k])->currentIndex());
    return codes;
}

std::string CFlashPage_AC::FlashDifference(DiffRow first, DiffRow second, Half half) const
{
    // The second row is passed by pointer, because null means "no second row", so its codes need a
    // local that outlives the call.
    const RowCodes b = Codes(second, half);
    return FlashDifferenceText(Codes(first, half), &b);
}

std::string CFlashPage_AC::Flash80MHz(DiffRow row, Half half) const
{
    // With no second row the low four bits are 0, so a write stores 0 as the 160 MHz difference:
    // code 5 becomes 0x50 and is sent as "80".
    return FlashDifferenceText(Codes(row, half), nullptr);
}

// ---- Flash read ----

void CFlashPage_AC::OnFlashRead()
{
    // Chip types below 7 are left alone without a box. From here on, a failed address or region
    // read ends the command, while the PA type, the thermal and crystal values and the tables are
    // named on failure and the read continues.
    if (m_nChipType < 7)
        return;
    WaitCursor wait;
    const int n = Interface();
    if (!ReadAddresses())
        return;
    int32_t paType = 0;
    const bool paRead = ReadPAType(m_hDUT, n, &paType) != 0;
    // The list is set before the box appears, so on a failure the user already sees the fallback
    // value 0 and not the previous PA type.
    SelectListed(combo(kPAType), paRead ? paType : 0);
    if (!paRead)
        ShowError("Read wlan0 pa type!");
    int32_t domain = 0;
    if (ReadRegionDomain(m_hDUT, n, &domain) == 0) {
        ShowError("Read Region Domain failed!");
        return;
    }
    // Domains count from 1 on the device and from 0 in the list: domain 3 is selected as 2, and
    // OnFlashWrite adds the 1 back. Change both together.
    SelectListed(combo(kRegion), domain - 1);
    ReadCrystalAndThermal(n);
    ReadFlashTables(n);
}

bool CFlashPage_AC::ReadAddresses()
{
    const int n = Interface();
    // This flag picks the address slots: 12 and 13 for the MAC and LAN fields when set, 0 and 8
    // otherwise. WriteAddresses has to use the same numbers, or a field would be stored in another
    // slot than it was read from.
    const bool router = g_bSoc74x != 0;
    // Each field shows what its read gave: nothing after a failed one.
    auto read = [this](int field, int iface, int index, const char* failure) {
        // A new buffer for each call keeps an earlier address from showing up in the next field.
        airbench::TextBuffer out;
        const bool ok = ReadMACAddress_New(m_hDUT, iface, index, out.out()) != 0;
        SetText(field, out.Value());
        if (!ok)
            ShowError(failure);
        return ok;
    };
    if (!read(kMacAddress, n, router ? 12 : 0, "Read MAC address failed!"))
        return false;
    // In this mode the VAP and WAN fields are neither read nor changed.
    if (router)
        return read(kLanAddress, 0, 13, "Read ETH0 address failed!");
    // The result is dropped on purpose of flow: a failed VAP read is named, yet the WAN and LAN
    // reads still run. Slot 0 holds the main address, so the first VAP entry is slot 1.
    read(kVapAddress, n, Selection(kVAPIndex) + 1, "Read VAP address failed!");
    if (!read(kWanAddress, 0, 9, "Read WAN address failed!"))
        return false;
    return read(kLanAddress, 0, 8, "Read ETH0 address failed!");
}

void CFlashPage_AC::ReadCrystalAndThermal(int n)
{
    // A failed read still shows 0 (or selects the first entry) and the read
    // goes on. Each read gets its own value, taken after the call.
    auto thermal = [this](int field, auto read, const char* failure) {
        int32_t value = 0;
        const bool ok = read(&value) != 0;
        SetText(field, std::to_string(value));
        if (!ok)
            ShowError(failure);
    };
    auto crystal = [this](int list, auto read, const char* failure) {
        int32_t value = 0;
        const bool ok = read(&value) != 0;
        SelectListed(combo(list), value);
        if (!ok)
            ShowError(failure);
    };
    // ReadThermalTSSI and ReadXCAP also fill a text, which is not used here; the page shows the
    // number alone.
    airbench::TextBuffer text;
    auto ther = [&](int32_t* v) { return ReadThermalTSSI(m_hDUT, n, v, text.out()); };
    auto xcap = [&](int32_t* v) { return ReadXCAP(m_hDUT, n, v, text.out()); };
    // In selective mode the bands have separate values: 5 GHz goes through the plain calls and 2.4
    // GHz through ReadThermal2 and ReadXCAP2. Both branches return early, so the additional
    // thermal fields of chips 15 and 18 are not read.
    if (m_bSelectiveMode && !m_bBand2G) {
        thermal(kThermal5G, ther, "Read THER failed!");
        crystal(kXCap5G, xcap, "Read XCAP failed!");
        return;
    }
    if (m_bSelectiveMode) {
        thermal(kThermal2G, [&](int32_t* v) { return ReadThermal2(m_hDUT, n, v); }, "Read THER2 failed!");
        crystal(kXCap2G, [&](int32_t* v) { return ReadXCAP2(m_hDUT, n, v); }, "Read XCAP2 failed!");
        return;
    }
    // Without selective mode both bands use the same two calls, and the band only decides which
    // field and list show the result.
    thermal(m_bBand2G ? kThermal2G : kThermal5G, ther, "Read THER failed!");
    if (m_nChipType == 18 || m_nChipType == 15)
        thermal(kThermalB, [&](int32_t* v) { return ReadThermalTSSI2(m_hDUT, n, v); }, "Read THER failed!");
    // Chip 15 has four thermal values in all, chip 18 two, and other chips one.
    if (m_nChipType == 15) {
        thermal(kThermalC, [&](int32_t* v) { return ReadThermalTSSI3(m_hDUT, n, v); }, "Read THER failed!");
        thermal(kThermalD, [&](int32_t* v) { return ReadThermalTSSI4(m_hDUT, n, v); }, "Read THER failed!");
    }
    crystal(m_bBand2G ? kXCap2G : kXCap5G, xcap, "Read XCAP failed!");
}

void CFlashPage_AC::ReadFlashTables(int n)
{
    // The pair is the item data of the selected choice, 0 or 1, and goes to the device unchanged.
    const int pair = Pair();
    const int band = m_bBand2G ? 1 : 0;
    const bool multiPath = MultiPath(theApp.m_hwRFType, m_nChipType);
    std::array<airbench::TextBuffer, 2> ht40;
    // TSSI mode has index rows only, so the CCK rows and the difference lists stay untouched.
    if (m_bTSSI) {
        if (ReadFCW_TSSI_HT40_1S_D_3SS(m_hDUT, n, band, pair, ht40[0].out(), ht40[1].out()) == 0)
            ShowError("Read HT-40 1S power index failed!");
        // This runs after a failed read too; a text without bytes leaves the row as it was.
        ShowColumns(m_sHT40_1S_A, FlashIndexColumns(ht40[0].Text(), m_bBand2G));
        ShowColumns(m_sHT40_1S_B, FlashIndexColumns(ht40[1].Text(), m_bBand2G));
        UpdateData(false);
        return;
    }
    if (m_bBand2G) {
        std::array<airbench::TextBuffer, 2> cck;
        // The plain call takes no pair. WriteFlashTables chooses by the same test, so that the
        // values go back through the matching command.
        const int ok = CckByPair(theApp.m_hwRFType, m_nChipType)
                           ? ReadPowerCCK_3SS(m_hDUT, n, pair, cck[0].out(), cck[1].out())
                           : ReadPowerCCK(m_hDUT, n, cck[0].out(), cck[1].out());
        if (ok == 0)
            ShowError("Read CCK power index failed!");
        ShowColumns(m_sCCK_A, FlashIndexColumns(cck[0].Text(), true));
        ShowColumns(m_sCCK_B, FlashIndexColumns(cck[1].Text(), true));
    }
    // One flag selects both this call and the difference call below, which keeps the indexes and
    // differences on the same path pair.
    const int ok = multiPath ? ReadFCW_HT40_1S_D_3SS(m_hDUT, n, band, pair, ht40[0].out(), ht40[1].out())
                             : ReadFCW_HT40_1S_D(m_hDUT, n, band, ht40[0].out(), ht40[1].out());
    if (ok == 0)
        ShowError("Read HT-40 1S power index failed!");

    std::array<PathDifferences, 2> path;
    if (multiPath) {
        std::array<airbench::TextBuffer, 12> d;
        if (ReadDiff_AC_D_3SS(m_hDUT, n, band, pair, d[0].out(), d[1].out(), d[2].out(), d[3].out(), d[4].out(),
                              d[5].out(), d[6].out(), d[7].out(), d[8].out(), d[9].out(), d[10].out(),
                              d[11].out()) == 0)
            ShowError("Read diff power index failed!");
        // The twelve texts are six per path: OFDM, two streams, three streams, then 80 MHz for one
        // to three streams. The second path starts at d[6] and its last 80 MHz text is d[11].
        for (size_t p = 0; p < 2; ++p) {
            path[p].ofdm = d[6 * p].Text();
            path[p].twoS = d[6 * p + 1].Text();
            path[p].threeS = d[6 * p + 2].Text();
            for (size_t s = 0; s < 3; ++s)
                path[p].ht80[s] = d[6 * p + 3 + s].Text();
        }
        if (FourStream(m_nChipType)) {
            std::array<airbench::TextBuffer, 4> f;
            if (ReadDiff_AC_D_4SS(m_hDUT, n, band, pair, f[0].out(), f[1].out(), f[2].out(), f[3].out()) == 0)
                ShowError("Read diff power index failed!");
            // This call groups by kind and not by path: both four-stream texts come first, then
            // both 80 MHz texts, so the second path uses f[1] and f[3].
            for (size_t p = 0; p < 2; ++p) {
                path[p].fourS = f[p].Text();
                path[p].ht80[3] = f[2 + p].Text();
            }
        }
    } else {
        std::array<airbench::TextBuffer, 8> d;
        if (ReadDiff_AC_D(m_hDUT, n, band, d[0].out(), d[1].out(), d[2].out(), d[3].out(), d[4].out(), d[5].out(),
                          d[6].out(), d[7].out()) == 0)
            ShowError("Read diff power index failed!");
        // Here there are four texts per path, and the second path starts at d[4]. The three- and
        // four-stream texts stay empty, so those lists keep their selections.
        for (size_t p = 0; p < 2; ++p) {
            path[p].ofdm = d[4 * p].Text();
            path[p].twoS = d[4 * p + 1].Text();
            path[p].ht80[0] = d[4 * p + 2].Text();
            path[p].ht80[1] = d[4 * p + 3].Text();
        }
    }
    // The index rows are decoded only after the difference reads; the edits change at the
    // UpdateData(false) at the end.
    ShowColumns(m_sHT40_1S_A, FlashIndexColumns(ht40[0].Text(), m_bBand2G));
    ShowColumns(m_sHT40_1S_B, FlashIndexColumns(ht40[1].Text(), m_bBand2G));

    // Chips that keep one table per pair show its first path in both halves.
    const PathDifferences& first = path[0];
    const PathDifferences& second = SharedTable(m_nChipType) ? path[0] : path[1];
    // The halves are paired with pointers, so the two may refer to the same path without copying
    // its strings.
    for (const auto& [half, texts] : {std::pair{kUpper, &first}, std::pair{kLower, &second}}) {
        ShowDifferences(kHT20_1S, kOFDM, half, texts->ofdm);
        ShowDifferences(kHT40_2S, kHT20_2S, half, texts->twoS);
        ShowDifferences(kHT40_3S, kHT20_3S, half, texts->threeS);
        // FourStream accepts chips 14 and 15, and both share one table, so the first path's text
        // is right for either half.
        if (FourStream(m_nChipType))
            ShowDifferences(kHT40_4S, kHT20_4S, half, first.fourS);
        Show80MHz(kHT80_1S, half, texts->ht80[0]);
        // In 2.4 GHz only the one-stream 80 MHz row is set; the other three keep what they show.
        if (!m_bBand2G) {
            Show80MHz(kHT80_2S, half, texts->ht80[1]);
            Show80MHz(kHT80_3S, half, texts->ht80[2]);
            Show80MHz(kHT80_4S, half, texts->ht80[3]);
        }
    }
    UpdateData(false);
}

// ---- Flash write ----

void CFlashPage_AC::OnFlashWrite()
{
    // Any answer but Yes leaves the device untouched.
    if (AppMessages().Show("Make sure to write?", "Flash Write", MsgIcon::None, MsgButtons::YesNo) != MsgAnswer::Yes)
        return;
    if (m_nChipType < 7)
        return;
    WaitCursor wait;
    const int n = Interface();
    // A rejected or failed address does not stop the rest of the write, unlike the region below.
    WriteAddresses(n);
    WritePAType(m_hDUT, n, Selection(kPAType));
    // A failure here returns before the crystal, thermal and table values are sent. The 1 added
    // undoes the subtraction in OnFlashRead.
    if (WriteRegionDomain(m_hDUT, n, Selection(kRegion) + 1) == 0) {
        ShowError("Write Region Domain failed!");
        return;
    }
    WriteCrystalAndThermal(n);
    // ConfirmWrite is reached only when WriteFlashTables returned true; a table failure it reports
    // has already been shown in its own box.
    if (WriteFlashTables(n))
        ConfirmWrite(n);
}

CFlashPage_AC::Address CFlashPage_AC::CheckAddress(int id, const char* invalidText, bool emptySkipped)
{
    // An empty text that may not be skipped goes on to the validity check like any other text.
    const std::string text = Text(id);
    if (text.empty() && emptySkipped)
        return Address::Empty;
    if (calibration::IsValidAddress(text))
        return Address::Valid;
    ShowError(invalidText);
    // WriteAddresses goes on after an invalid field, so with several of them the last one ends up
    // with the focus.
    edit(id)->setFocus();
    edit(id)->selectAll();
    return Address::Invalid;
}

void CFlashPage_AC::WriteAddresses(int n)
{
    const bool router = g_bSoc74x != 0;
    // Each valid field is written; an invalid one is named and the write
    // goes on. Only the MAC address may be left empty.
    auto write = [this](int field, const char* invalid, bool emptySkipped, int iface, int index, const char* failure) {
        // Empty and Invalid both skip the call, so an empty MAC field leaves the device's address
        // as it is.
        if (CheckAddress(field, invalid, emptySkipped) != Address::Valid)
            return;
        if (WriteMACAddress_New(m_hDUT, iface, index, Text(field).c_str()) == 0)
            ShowError(failure);
    };
    write(kMacAddress, "Invalid MAC Address!", true, n, router ? 12 : 0, "Write MAC address failed!");
    // The slots and this condition mirror ReadAddresses.
    if (!router) {
        write(kVapAddress, "Invalid VAP Address!", false, n, Selection(kVAPIndex) + 1, "Write VAP address failed!");
        write(kWanAddress, "Invalid WAN Address!", false, 0, 9, "Write WAN address failed!");
    }
    write(kLanAddress, "Invalid ETH Address!", false, 0, router ? 13 : 8, "Write ETH address failed!");
}

void CFlashPage_AC::WriteCrystalAndThermal(int n)
{
    auto check = [this](bool ok, const char* failure) {
        if (!ok)
            ShowError(failure);
    };
    const int xcap5G = Selection(kXCap5G);
    const int xcap2G = Selection(kXCap2G);
    // The branches follow ReadCrystalAndThermal one for one; changing one method alone would store
    // a value through another command than the one that read it.
    if (m_bSelectiveMode && !m_bBand2G) {
        // FieldNumber turns an empty or non-numeric field into 0, and that 0 is written.
        check(WriteThermalTSSI(m_hDUT, n, FieldNumber(Text(kThermal5G))) != 0, "Write THER failed!");
        check(WriteXCAP(m_hDUT, n, xcap5G) != 0, "Write XCAP failed!");
        return;
    }
    if (m_bSelectiveMode) {
        check(WriteThermal2(m_hDUT, n, FieldNumber(Text(kThermal2G))) != 0, "Write THER2 failed!");
        check(WriteXCAP2(m_hDUT, n, xcap2G) != 0, "Write XCAP2 failed!");
        return;
    }
    check(WriteThermalTSSI(m_hDUT, n, FieldNumber(Text(m_bBand2G ? kThermal2G : kThermal5G))) != 0,
          "Write THER failed!");
    // The chip tests match those of the read, so the same thermal fields take part in both.
    if (m_nChipType == 18 || m_nChipType == 15)
        check(WriteThermalTSSI2(m_hDUT, n, FieldNumber(Text(kThermalB))) != 0, "Write THER failed!");
    if (m_nChipType == 15) {
        check(WriteThermalTSSI3(m_hDUT, n, FieldNumber(Text(kThermalC))) != 0, "Write THER failed!");
        check(WriteThermalTSSI4(m_hDUT, n, FieldNumber(Text(kThermalD))) != 0, "Write THER failed!");
    }
    check(WriteXCAP(m_hDUT, n, m_bBand2G ? xcap2G : xcap5G) != 0, "Write XCAP failed!");
}

bool CFlashPage_AC::WriteFlashTables(int n)
{
    // The tables are built from the member rows, so edits typed since the last transfer have to be
    // copied into them first.
    UpdateData(true);
    const int pair = Pair();
    const int band = m_bBand2G ? 1 : 0;
    const int rf = theApp.m_hwRFType;
    // In 5 GHz this is a list of 177 values by channel number, in 2.4 GHz one of 14. The last
    // argument picks the map in which channel 14 shares column 11.
    const std::vector<int> upper = FlashIndexChannels(m_sHT40_1S_A, m_bBand2G, false);
    const std::vector<int> lower = FlashIndexChannels(m_sHT40_1S_B, m_bBand2G, false);
    const std::string upperList = DecimalList(upper);
    const std::string lowerList = DecimalList(lower);
    if (m_bTSSI) {
        // The same values go out twice, as a decimal list and as a hex run: 45 is "45" in the
        // first and "2d" in the second. If the first call fails, the second is not made.
        if (WriteFCW_TSSI_HT40_1S_D_3SS(m_hDUT, n, band, pair, upperList.c_str(), lowerList.c_str()) == 0 ||
            WriteFCW_TSSI_HT40_1S_D_3SS_MIPS(m_hDUT, n, band, pair, HexRun(upper).c_str(), HexRun(lower).c_str(), 0) ==
                0) {
            ShowError("Write HT_40 1S failed!");
            return false;
        }
        // The driver runs the new tables on the channel the General page tuned.
        SetTSSIOnOff(m_hDUT, n, 1);
        // The stored channels are indexed by WLAN slot, not by the interface number n that the
        // commands take.
        SetChannel(m_hDUT, g_devChannel[static_cast<size_t>(Slot())], 0, n, 0, 0, 0);
        return true;
    }
    // For these two chips TSSI is switched off before the plain tables go out, the counterpart of
    // switching it on in the branch above.
    if (m_nChipType == 18 || m_nChipType == 15)
        SetTSSIOnOff(m_hDUT, n, 0);
    const int ht40 = MultiPath(rf, m_nChipType)
                         ? WriteFCW_HT40_1S_D_3SS(m_hDUT, n, band, pair, upperList.c_str(), lowerList.c_str())
                         : WriteFCW_HT40_1S_D(m_hDUT, n, band, upperList.c_str(), lowerList.c_str());
    // The indexes go first; if they fail, neither CCK nor the differences are sent.
    if (ht40 == 0) {
        ShowError("Write HT_40 1S failed!");
        return false;
    }
    if (m_bBand2G) {
        // The CCK map gives channel 14 its own column 13, which is why the last argument differs
        // from the HT40 call above.
        const std::string cckA = DecimalList(FlashIndexChannels(m_sCCK_A, true, true));
        const std::string cckB = DecimalList(FlashIndexChannels(m_sCCK_B, true, true));
        const int cck = CckByPair(rf, m_nChipType) ? WritePowerCCK_3SS(m_hDUT, n, pair, cckA.c_str(), cckB.c_str())
                                                   : WritePowerCCK(m_hDUT, n, cckA.c_str(), cckB.c_str());
        if (cck == 0) {
            ShowError("Write CCK power index failed!");
            return false;
        }
    }

    // The difference texts; those of rows not built stay empty.
    const bool shared = SharedTable(m_nChipType);
    std::array<PathDifferences, 2> path;
    // The halves double as array indexes here, so kUpper and kLower must remain the values 0 and
    // 1.
    for (const Half h : {kUpper, kLower}) {
        PathDifferences& t = path[h];
        // A pair that keeps one table stores the upper half for both paths.
        const Half from = shared ? kUpper : h;
        // Codes 3 and 15 in a column are packed as 0x3f and written as "63".
        t.ofdm = FlashDifference(kHT20_1S, kOFDM, from);
        t.twoS = FlashDifference(kHT40_2S, kHT20_2S, from);
        t.threeS = FlashDifference(kHT40_3S, kHT20_3S, from);
        t.fourS = FlashDifference(kHT40_4S, kHT20_4S, from);
        // In 2.4 GHz the 80 MHz texts stay empty and are passed on as empty strings.
        if (!m_bBand2G) {
            t.ht80[0] = Flash80MHz(kHT80_1S, from);
            t.ht80[1] = Flash80MHz(kHT80_2S, from);
            t.ht80[2] = Flash80MHz(kHT80_3S, from);
            // Only the four-stream command sends this text, and its chips 14 and 15 both count as
            // shared.
            if (shared)
                t.ht80[3] = Flash80MHz(kHT80_4S, from);
        }
    }
    const PathDifferences& a = path[kUpper];
    const PathDifferences& b = path[kLower];
    if (MultiPath(rf, m_nChipType)) {
        // The twelve texts must keep the order of ReadDiff_AC_D_3SS: six of the first path, then
        // six of the second.
        WriteDiff_AC_D_3SS(m_hDUT, n, band, pair, a.ofdm.c_str(), a.twoS.c_str(), a.threeS.c_str(), a.ht80[0].c_str(),
                           a.ht80[1].c_str(), a.ht80[2].c_str(), b.ofdm.c_str(), b.twoS.c_str(), b.threeS.c_str(),
                           b.ht80[0].c_str(), b.ht80[1].c_str(), b.ht80[2].c_str());
        // As in the read, both four-stream texts precede both 80 MHz texts.
        if (FourStream(m_nChipType))
            WriteDiff_AC_D_4SS(m_hDUT, n, band, pair, a.fourS.c_str(), b.fourS.c_str(), a.ht80[3].c_str(),
                               b.ht80[3].c_str());
    } else {
        // This command has no place for three or four streams, so the texts built for them are not
        // sent.
        WriteDiff_AC_D(m_hDUT, n, band, a.ofdm.c_str(), a.twoS.c_str(), a.ht80[0].c_str(), a.ht80[1].c_str(),
                       b.ofdm.c_str(), b.twoS.c_str(), b.ht80[0].c_str(), b.ht80[1].c_str());
    }
    return true;
}

// ---- Efuse ----

void CFlashPage_AC::OnEfuseRead()
{
    WaitCursor wait;
    const int n = Interface();
    airbench::TextBuffer mac;
    // Every failed step ends the efuse read, and a field changes only after its own read
    // succeeded; the flash read also shows the results of failed calls.
    if (ReadEfuseMACAddress(m_hDUT, n, mac.out()) == 0) {
        ShowError("Read MAC address failed!");
        return;
    }
    SetText(kMacAddress, mac.Value());
    if (!ReadEfuseTables(n))
        return;
    int32_t thermal = 0;
    if (ReadThermalTSSI_Efuse(m_hDUT, n, &thermal) == 0) {
        ShowError("Read THER failed!");
        return;
    }
    // The efuse commands use the 5 GHz thermal field and crystal list in both bands; OnEfuseWrite
    // takes its values from the same two.
    SetText(kThermal5G, std::to_string(thermal));
    int32_t xcap = 0;
    if (ReadXCAP_Efuse(m_hDUT, n, &xcap) == 0) {
        ShowError("Read XCAP failed!");
        return;
    }
    if (IsByte(xcap))
        SelectListed(combo(kXCap5G), xcap);
    UpdateData(false);
}

bool CFlashPage_AC::ReadEfuseTables(int n)
{
    const int band = m_bBand2G ? 1 : 0;
    std::array<airbench::TextBuffer, 2> ht40;
    if (ReadFCWEfuse_HT40_1S_D(m_hDUT, n, band, Pair(), ht40[0].out(), ht40[1].out()) == 0) {
        ShowError("Read HT-40 1S power index failed!");
        return false;
    }
    // Efuse texts hold one byte per column, where flash texts hold one per channel, hence the
    // different decoder.
    ShowColumns(m_sHT40_1S_A, EfuseIndexColumns(ht40[0].Text()));
    ShowColumns(m_sHT40_1S_B, EfuseIndexColumns(ht40[1].Text()));
    // What was read shows even when a later step stops the read.
    UpdateData(false);
    std::array<airbench::TextBuffer, 8> d;
    if (ReadEfuseDiff_AC_D(m_hDUT, n, band, d[0].out(), d[1].out(), d[2].out(), d[3].out(), d[4].out(), d[5].out(),
                           d[6].out(), d[7].out()) == 0) {
        ShowError("Read diff power index failed!");
        return false;
    }
    for (const Half h : {kUpper, kLower}) {
        // Each path has four texts, so the lower half starts at d[4]. There are none for three or
        // four streams, and those lists stay as they are.
        const size_t at = h == kUpper ? 0 : 4;
        ShowDifferences(kHT20_1S, kOFDM, h, d[at].Text());
        ShowDifferences(kHT40_2S, kHT20_2S, h, d[at + 1].Text());
        if (!m_bBand2G) {
            Show80MHz(kHT80_1S, h, d[at + 2].Text());
            Show80MHz(kHT80_2S, h, d[at + 3].Text());
        }
    }
    return true;
}

void CFlashPage_AC::OnEfuseWrite()
{
    WaitCursor wait;
    UpdateData(true);
    const int n = Interface();
    const std::string mac = Text(kMacAddress);
    // An empty or invalid address is passed over without a box, and the tables are still written.
    if (calibration::IsValidAddress(mac) && WriteEfuseMACAddress(m_hDUT, n, mac.c_str()) == 0)
        ShowError("Write MAC address failed!");
    if (!WriteEfuseTables(n))
        return;
    const int thermal = FieldNumber(Text(kThermal5G));
    // The range test comes first, so for a value such as 300 the burning call is not made and the
    // user gets the same box as for a failed call.
    if (!IsByte(thermal) || WriteThermalTSSI_Efuse(m_hDUT, n, thermal) == 0)
        ShowError("Write Thermal failed!");
    const int xcap = Selection(kXCap5G);
    if (!IsByte(xcap) || WriteXCAP_Efuse(m_hDUT, n, xcap) == 0)
        AppMessages().Show("Write XCAP failed!", "Warnning", MsgIcon::Error);
    ConfirmWrite(n);
}

bool CFlashPage_AC::WriteEfuseTables(int n)
{
    UpdateData(true);
    const int band = m_bBand2G ? 1 : 0;
    // Both bands give 14 values: one per channel in 2.4 GHz, one per column in 5 GHz.
    const std::string upper = HexRun(EfuseIndexValues(m_sHT40_1S_A, m_bBand2G));
    const std::string lower = HexRun(EfuseIndexValues(m_sHT40_1S_B, m_bBand2G));
    if (WriteEfuseFCW_HT40_1S_D(m_hDUT, n, band, upper.c_str(), lower.c_str()) == 0) {
        ShowError("Write HT_40 1S failed!");
        return false;
    }
    std::array<std::array<std::string, 4>, 2> texts;
    // Both halves are taken as they stand; the shared-table rule of the flash write is not applied
    // here.
    for (const Half h : {kUpper, kLower}) {
        const RowCodes ofdm = Codes(kOFDM, h);
        const RowCodes ht20_2S = Codes(kHT20_2S, h);
        texts[h][0] = EfuseDifferenceText(Codes(kHT20_1S, h), &ofdm);
        texts[h][1] = EfuseDifferenceText(Codes(kHT40_2S, h), &ht20_2S);
        texts[h][2] = EfuseDifferenceText(Codes(kHT80_1S, h), nullptr);
        texts[h][3] = EfuseDifferenceText(Codes(kHT80_2S, h), nullptr);
    }
    const auto& a = texts[kUpper];
    const auto& b = texts[kLower];
    // The order matches ReadEfuseDiff_AC_D: four texts of the upper half, then four of the lower.
    WriteEfuseDiff_AC_D(m_hDUT, n, band, a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str(), b[0].c_str(),
                        b[1].c_str(), b[2].c_str(), b[3].c_str());
    return true;
}

void CFlashPage_AC::OnEfuseSync()
{
    WriteFCW_43CD_Efuse_Sync(m_hDUT, Interface());
}

// ---- VAP address and K-Free ----

void CFlashPage_AC::OnSelchangeVAP()
{
    // The entry number plus 1 is the address slot, as in ReadAddresses and WriteAddresses. After a
    // failed read the field shows what the buffer holds, not the previous VAP's address.
    airbench::TextBuffer out;
    const bool ok = ReadMACAddress_New(m_hDUT, Interface(), Selection(kVAPIndex) + 1, out.out()) != 0;
    SetText(kVapAddress, out.Value());
    if (!ok)
        ShowError("Read MAC address failed!");
}

void CFlashPage_AC::OnKFreeOn()
{
    // The two buttons are switched against each other, so the one for the state just requested
    // cannot be pressed again; OnKFreeOff does the reverse.
    m_controls.Enable(kKFreeOn, false);
    m_controls.Enable(kKFreeOff, true);
    SetKFreeOnOff(m_hDUT, Interface(), 1);
}

void CFlashPage_AC::OnKFreeOff()
{
    m_controls.Enable(kKFreeOn, true);
    m_controls.Enable(kKFreeOff, false);
    SetKFreeOnOff(m_hDUT, Interface(), 0);
}
