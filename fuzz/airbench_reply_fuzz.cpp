// fuzz-lib: airbenchapi_core
// Arbitrary reply datagrams through the scan matcher with every pattern form
// the exports use, and through the reply rules: no crash, no read past the
// reply, counts within the pattern's conversions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "wifitest/airbenchapi/reply_rules.h"
#include "wifitest/airbenchapi/scan.h"

namespace {

struct Pattern {
    const char* text;
    int conversions;
};

const Pattern kPatterns[] = {
    {"data:    chipVersion:%s\a", 1},
    {"data:HW_WLAN0_11N_XCAP=%d\a", 1},
    {"data:wlan%d \tget_mib:0  0  0  %d\a", 2},
    {"data:wlan0     efuse_get:HW_11N_XCAP=%x\a", 1},
    {"Tx OK:%d, Tx Fail:%d, Rx OK:%d, CRC error:%d", 4},
    {"Tx OK:%d, Tx Fail:%d, Rx OK:%lu, CRC error:%lu", 4},
    {"data:wlan%d \tmp_que_rx:Rx MAC OK:%llu, Rx MAC Error:%llu, Rx PHY OK:%llu, Rx PHY Error:%llu\a", 5},
    {"data:wlan0     read_reg:%11s  %11s  %11s  %11s", 4},
    {"data:wlan0     read_rf:%d  %d  %d  %d  \a", 4},
    {"data:HW_WLAN%d_WLAN_ADDR%d=%s\a", 3},
    {"data:wlan0     mp_version%c\a", 1},
    {"%d,%d,%d,%d", 4},
    {"%d ", 1},
    {"data:HW_WLAN%d_TX_POWER_CCK_%s\a", 2},
    {"data:wlan2     mp_dpk:%d  %d  %d  \a", 3},
    {"data:RF_DPK_PWSF_2G_A=%s\a", 1},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const Pattern& p = kPatterns[data[0] % (sizeof kPatterns / sizeof kPatterns[0])];
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    const airbench::ScanResult scan = airbench::Scan(reply, p.text);
    Check(scan.count >= 0 && scan.count <= p.conversions);
    Check(static_cast<size_t>(scan.count) == scan.fields.size());
    for (const auto& f : scan.fields)
        Check(f.text.size() <= reply.size());
    (void)airbench::FourFieldValue(scan);
    Check(airbench::CounterRule(1, scan) == 0 || airbench::CounterRule(1, scan) == 1);
    (void)airbench::LeadingInt(reply);
    (void)airbench::IsBareOk(reply);
    (void)airbench::PowerTrackRule(1, reply);
    // The command line rides in front of the reply: split at the first 0x00.
    const size_t cut = reply.find('\0');
    if (cut != std::string_view::npos) {
        const std::string entry = airbench::AckFailureEntry(reply.substr(0, cut), reply.substr(cut + 1));
        Check(entry.size() <= 2 * reply.size() + 200);
    }
    return 0;
}
