// fuzz-lib: airbench_calibration airbenchapi_core
// Arbitrary device texts through the 11ac page's table readers and the
// Bluetooth page's reply fields: no crash, no read past a text, at most 14
// columns, every code a 4-bit one, every field inside the reply and the
// texts they feed back to the device in their fixed forms. The input is
// split at its first NUL byte into a table text and a reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "wifitest/airbench/calibration/bluetooth_text.h"
#include "wifitest/airbench/calibration/flash_page_ac_forms.h"

namespace {

void TableText(const std::string& text)
{
    using namespace flashac;
    for (const bool band2G : {true, false}) {
        const Columns flash = FlashIndexColumns(text, band2G);
        for (const auto& c : flash)
            Check(!c || (*c >= 0 && *c <= 255));
    }
    const Columns efuse = EfuseIndexColumns(text);
    std::array<std::string, kColumns> shown{};
    for (size_t k = 0; k < efuse.size(); ++k) {
        Check(!efuse[k] || (*efuse[k] >= 0 && *efuse[k] <= 255));
        if (efuse[k])
            shown[k] = IndexText(*efuse[k]);
    }
    // What was shown goes back as two hexadecimal digits per entry.
    Check(HexRun(EfuseIndexValues(shown, false)).size() == 2 * kColumns);
    Check(HexRun(FlashIndexChannels(shown, false, false)).size() == 2 * 177);
    RowCodes first{}, second{};
    const auto diff = DifferenceColumns(text);
    for (size_t k = 0; k < diff.size(); ++k) {
        if (!diff[k])
            continue;
        Check(diff[k]->first >= 0 && diff[k]->first <= 15 && diff[k]->second >= 0 && diff[k]->second <= 15);
        const int entry = EntryOfCode(diff[k]->first);
        Check(entry >= 0 && entry < 16);
        first[k] = CodeOfEntry(entry);
        second[k] = CodeOfEntry(EntryOfCode(diff[k]->second));
        Check(first[k] == diff[k]->first && second[k] == diff[k]->second);
    }
    Check(EfuseDifferenceText(first, &second).size() == 2 * kColumns);
    Check(EfuseDifferenceText(first, nullptr).size() == 2 * kColumns);
    FlashDifferenceText(first, &second);
}

void Reply(const std::string& reply)
{
    for (size_t n = 0; n < 8; ++n)
        if (const auto field = bt::Field(reply, n))
            Check(field->size() < reply.size() && reply.find(*field) != std::string::npos);
    if (const auto generation = bt::Generation(reply))
        Check(*generation == 3 || *generation == 8);
    const std::string maximum = bt::Field(reply, 3).value_or("");
    const auto choices = bt::PowerIndexChoices(maximum);
    Check(choices.size() <= 250);
    const std::string current = bt::Field(reply, 4).value_or("");
    if (const auto save = bt::SaveTxPowerIndex(maximum, current))
        Check(save->size() == std::string("bt_mp_save_cfg bt_txpwr_idx ").size() + 12);
    bt::AnalyzerSetup(current);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    TableText(input.substr(0, nul));
    Reply(nul == std::string::npos ? input : input.substr(nul + 1));
    return 0;
}
