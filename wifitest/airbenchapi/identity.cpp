// MAC, IP and SSID settings of the device, and what the driver reports about
// each interface.
#include "wifitest/airbenchapi/exchange.h"

using namespace airbench;

namespace {

// Flash setting names by the index of WriteMACAddress / ReadMACAddress.
const char* const kMacSettings[] = {
    "HW_NIC0_ADDR",        "HW_NIC1_ADDR",        "HW_WLAN0_WLAN_ADDR",  "HW_WLAN0_WLAN_ADDR1",
    "HW_WLAN0_WLAN_ADDR2", "HW_WLAN0_WLAN_ADDR3", "HW_WLAN0_WLAN_ADDR4", "HW_WLAN1_WLAN_ADDR",
    "HW_WLAN1_WLAN_ADDR1", "HW_WLAN1_WLAN_ADDR2", "HW_WLAN1_WLAN_ADDR3", "HW_WLAN1_WLAN_ADDR4"};
// The index is the one given to WriteSSID and ReadSSID: 0 is the plain WLAN0_SSID, and 1 to 5 are
// VAP0 to VAP4, so index 3 is WLAN0_VAP2_SSID. Both exports test for 0..5 by hand, so a change of
// this table's length has to be made there too.
const char* const kSsidSettings[] = {"WLAN0_SSID",      "WLAN0_VAP0_SSID", "WLAN0_VAP1_SSID",
                                     "WLAN0_VAP2_SSID", "WLAN0_VAP3_SSID", "WLAN0_VAP4_SSID"};

// Text written into a flash or efuse setting; the command buffer is 128 bytes.
template <class Build>
int32_t WriteSetting(DUTContext* h, const char* text, TextKind kind, Build build)
{
    // The check comes before build(), because build() puts the text unquoted into a line for the
    // device's shell. Refused text gives 0 and nothing is sent.
    if (!Allowed(text, kind))
        return 0;
    const std::string line = build();
    // At most 127 characters pass, leaving one byte of the 128 for a terminator. With "flash set
    // WLAN0_VAP0_SSID " taking 26, this test leaves 101 for the SSID. A longer line gives 0
    // unsent.
    return line.size() < 128 ? OkStop(h, 4500, {line}) : 0;
}

// "flash get NAME", "flash read" scanned with "data:NAME=%s" + 0x07.
int32_t ReadSetting(DUTContext* h, const std::string& name, char* out, bool strict)
{
    return WithDut(h, [&](DUTContext& ctx) {
        // The name goes into both the query and the scan pattern, so it must hold no percent sign.
        // IP_ADDR gives "flash get IP_ADDR" and "data:IP_ADDR=%s" followed by the 0x07 that ends
        // the value.
        const auto q = Query(ctx, 4500, "flash get " + name, "data:" + name + "=%s\a", strict);
        // The value is stored before the result is looked at, and a field that did not convert
        // leaves the caller's buffer as it was.
        StoreText(q.scan, 0, out);
        return q.result;
    });
}

// Index outside the table: no query line, only "flash read".
int32_t ReadOutOfRange(DUTContext* h)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        // The reply is not scanned and no output is written. 1 tells that the link worked, which
        // includes a time-out with an empty reply.
        return ex.Send("flash read") == 1 ? 1 : 0;
    });
}

// The driver's statistics file, one field through the device's shell.
int32_t ReadMibRf(DUTContext* h, const std::string& line, std::string_view pattern, char* text, int32_t* number)
{
    // Callers give one output and pass null for the other: text goes with a %s pattern, number
    // with %d, since both are taken from field 0.
    return WithDut(h, [&](DUTContext& ctx) {
        const auto q = Query(ctx, 4500, line, pattern);
        if (text != nullptr)
            StoreText(q.scan, 0, text);
        StoreInt(q.scan, 0, number);
        return q.result;
    });
}

// The field lands unquoted after grep, so it may carry a further pipe stage, as
// ReadHW_ANTDIV_STATUS uses. For n = 0 and rfe_type the line is "cat .//proc//wlan0//mib_rf |grep
// rfe_type".
std::string MibRfLine(int32_t n, const char* field)
{
    return Format("cat .//proc//wlan%d//mib_rf |grep %s", n, field);
}

// Indexes 8, 9, 12 and 13 name settings that do not depend on n; the others build the name from
// both numbers, so n = 1 and index 3 give HW_WLAN1_WLAN_ADDR3. ReadMACAddress_New repeats this
// split when it picks its pattern, so the two must change together.
std::string MacNameNew(int32_t n, int32_t index)
{
    switch (index) {
    case 0:
        return Format("HW_WLAN%d_WLAN_ADDR", n);
    case 8:
        return "HW_NIC0_ADDR";
    case 9:
        return "HW_NIC1_ADDR";
    case 12:
        return "WLAN_MAC_ADDR";
    case 13:
        return "ELAN_MAC_ADDR";
    default:
        return Format("HW_WLAN%d_WLAN_ADDR%d", n, index);
    }
}

}  // namespace

extern "C" {

int32_t WriteWlanMACAddress(DUTContext* h, int32_t n, const char* address)
{
    return WriteSetting(h, address, TextKind::Mac,
                        [&] { return std::string(Format("flash set HW_WLAN%d_WLAN_ADDR %s", n, address)); });
}

int32_t WriteMACAddress(DUTContext* h, int32_t index, const char* address)
{
    if (h == nullptr)
        return 0;
    // An index outside the twelve names returns 1 without sending anything. The null handle is
    // tested first, so it gives 0 even with such an index.
    if (index < 0 || index > 11)
        return 1;
    return WriteSetting(h, address, TextKind::Mac,
                        [&] { return std::string(Format("flash set %s %s", kMacSettings[index], address)); });
}

// The index follows MacNameNew, not kMacSettings: HW_NIC0_ADDR is index 8 here but 0 in
// WriteMACAddress.
int32_t WriteMACAddress_New(DUTContext* h, int32_t n, int32_t index, const char* address)
{
    return WriteSetting(h, address, TextKind::Mac,
                        [&] { return std::string("flash set " + MacNameNew(n, index) + " " + address); });
}

// n selects the interface that runs the command, while the efuse name stays HW_WLAN0_WLAN_ADDR for
// each interface. ReadEfuseMACAddress asks for the same fixed name.
int32_t WriteEfuseMACAddress(DUTContext* h, int32_t n, const char* address)
{
    return WriteSetting(
        h, address, TextKind::Mac,
        [&] { return std::string(Format("iwpriv wlan%d efuse_set HW_WLAN0_WLAN_ADDR=%s", n, address)); });
}

// Uses the query rule without strict, unlike ReadMACAddress, where a link failure of "flash read"
// gives 0.
int32_t ReadWlanMACAddress(DUTContext* h, int32_t n, char* address)
{
    return WithDut(h, [&](DUTContext& ctx) {
        const auto q = Query(ctx, 4500, Format("flash get HW_WLAN%d_WLAN_ADDR", n),
                             n == 0 ? "data:HW_WLAN0_WLAN_ADDR=%s\a" : "data:HW_WLAN1_WLAN_ADDR=%s\a");
        StoreText(q.scan, 0, address);
        return q.result;
    });
}

int32_t ReadMACAddress(DUTContext* h, int32_t index, char* address)
{
    // Unlike WriteMACAddress, an index outside the table still causes traffic here, and the result
    // then depends on the link. The address buffer stays untouched.
    if (index < 0 || index > 11)
        return ReadOutOfRange(h);
    return ReadSetting(h, kMacSettings[index], address, true);
}

int32_t ReadMACAddress_New(DUTContext* h, int32_t n, int32_t index, char* address)
{
    return WithDut(h, [&](DUTContext& ctx) {
        const std::string name = MacNameNew(n, index);
        // The numbers in the reply's name are read and dropped, not compared.
        const bool numbered = index != 8 && index != 9 && index != 12 && index != 13;
        // The pattern decides how many fields come before the address: one number for index 0, two
        // for the other numbered names, none for the fixed names.
        const std::string pattern = index == 0 ? "data:HW_WLAN%d_WLAN_ADDR=%s\a"
                                    : numbered ? "data:HW_WLAN%d_WLAN_ADDR%d=%s\a"
                                               : "data:" + name + "=%s\a";
        const auto q = Query(ctx, 4500, "flash get " + name, pattern, true);
        // Must agree with the pattern above. For n = 1 and index 3 the fields are 1, 3 and the
        // address, so the address is field 2.
        const size_t valueField = index == 0 ? 1 : numbered ? 2 : 0;
        StoreText(q.scan, valueField, address);
        return q.result;
    });
}

int32_t ReadEfuseMACAddress(DUTContext* h, int32_t n, char* address)
{
    return WithDut(h, [&](DUTContext& ctx) {
        // The pattern passes through Format first, so the doubled percent sign is what leaves a %s
        // for the scan after n has been filled in.
        const auto q = Query(ctx, 4500, Format("iwpriv wlan%d efuse_get HW_WLAN0_WLAN_ADDR", n),
                             Format("data:wlan%d     efuse_get:HW_WLAN0_WLAN_ADDR=%%s\a", n));
        StoreText(q.scan, 0, address);
        return q.result;
    });
}

int32_t ReadEfuseMACAddress_17e(DUTContext* h, int32_t n, char* address)
{
    return ReadEfuseMACAddress(h, n, address);
}

int32_t WriteIPAddr(DUTContext* h, const char* address)
{
    return WriteSetting(h, address, TextKind::Ipv4,
                        [&] { return std::string(Format("flash set IP_ADDR %s", address)); });
}

int32_t ReadIPAddr(DUTContext* h, char* address)
{
    // The three IP settings are read without strict, whereas the indexed MAC and SSID reads pass
    // true.
    return ReadSetting(h, "IP_ADDR", address, false);
}

int32_t WriteNetmask(DUTContext* h, const char* mask)
{
    return WriteSetting(h, mask, TextKind::Ipv4,
                        [&] { return std::string(Format("flash set SUBNET_MASK %s", mask)); });
}

int32_t ReadNetmask(DUTContext* h, char* mask)
{
    return ReadSetting(h, "SUBNET_MASK", mask, false);
}

int32_t WriteGateway(DUTContext* h, const char* gateway)
{
    return WriteSetting(h, gateway, TextKind::Ipv4,
                        [&] { return std::string(Format("flash set DEFAULT_GATEWAY %s", gateway)); });
}

int32_t ReadGateway(DUTContext* h, char* gateway)
{
    return ReadSetting(h, "DEFAULT_GATEWAY", gateway, false);
}

int32_t WriteSSID(DUTContext* h, int32_t index, const char* ssid)
{
    if (h == nullptr)
        return 0;
    if (index < 0 || index > 5)
        return 1;
    // An SSID containing a blank or a quote is outside the Ssid kind and is refused with 0,
    // because the name is not quoted in the line.
    return WriteSetting(h, ssid, TextKind::Ssid,
                        [&] { return std::string(Format("flash set %s %s", kSsidSettings[index], ssid)); });
}

int32_t ReadSSID(DUTContext* h, int32_t index, char* ssid)
{
    if (index < 0 || index > 5)
        return ReadOutOfRange(h);
    return ReadSetting(h, kSsidSettings[index], ssid, true);
}

int32_t ReadHW_CHIP(DUTContext* h, int32_t n, char* chip)
{
    return ReadMibRf(h, MibRfLine(n, "chipVersion"), "data:    chipVersion:%s\a", chip, nullptr);
}

int32_t ReadRFEType(DUTContext* h, int32_t n, char* type)
{
    return ReadMibRf(h, MibRfLine(n, "rfe_type"), "data:    rfe_type:%s\a", type, nullptr);
}

int32_t ReadEFUSE_KFREE_ENABLE(DUTContext* h, int32_t n, int32_t* enabled)
{
    // The one field of this group read as a number, hence %d and the null text output.
    return ReadMibRf(h, MibRfLine(n, "kfree_enable"), "data:    kfree_enable:%d\a", nullptr, enabled);
}

int32_t ReadHW_ANTDIV_TYPE(DUTContext* h, int32_t n, char* type)
{
    return ReadMibRf(h, MibRfLine(n, "Antdiv_Type"), "data:    Antdiv_Type : %s\a", type, nullptr);
}

int32_t ReadHW_ANTDIV_STATUS(DUTContext* h, int32_t n, char* state)
{
    // The second grep narrows the lines containing Antdiv to the switch line; the first alone
    // would also let the Antdiv_Type line through.
    return ReadMibRf(h, MibRfLine(n, "Antdiv |grep switch"), "data:    Antdiv switch : %s\a", state, nullptr);
}

int32_t ReadTX_PWR_LMT(DUTContext* h, int32_t n, int32_t kind, char* limit)
{
    static const char* const kFields[] = {"txpwr_lmt_CCK",  "txpwr_lmt_OFDM",  "txpwr_lmt_HT1S",
                                          "txpwr_lmt_HT2S", "txpwr_lmt_VHT1S", "txpwr_lmt_VHT2S"};
    // kind counts from 1: 1 is txpwr_lmt_CCK and 6 is txpwr_lmt_VHT2S. Other values give 0 before
    // anything is sent.
    if (kind < 1 || kind > 6)
        return 0;
    const std::string field = kFields[kind - 1];
    return ReadMibRf(h, MibRfLine(n, field.c_str()), "data:    " + field + " : %s\a", limit, nullptr);
}

int32_t ReadHW_RF_D(DUTContext* h, int32_t n, char* type)
{
    return ReadMibRf(h, MibRfLine(n, "MIMO_TR_hw_support"), "data:    MIMO_TR_hw_support:%s\a", type, nullptr);
}

int32_t ReadHW_RF(DUTContext* h, char* type)
{
    return ReadHW_RF_D(h, 0, type);
}

int32_t ReadHW_RF_MAC(DUTContext* h, char* mode)
{
    // Fixed to wlan0 and written with an absolute path, so it does not go through MibRfLine.
    return ReadMibRf(h, "cat /proc/wlan0/mib_rf |grep macPhyMode", "data:    macPhyMode:%s\a", mode, nullptr);
}

}  // extern "C"
