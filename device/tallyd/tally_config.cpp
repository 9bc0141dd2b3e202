/*
 * Reads a bridge flag and a table of Wi-Fi interface names from the UCI store. Each reader opens
 * its own UciContext, freed on return, so results leave as copied values. get_wifi_ssid_num
 * replaces the table in the shared daemonConfig(), while readBridgeMode leaves storing its result
 * to the caller.
 */
#include "device/tallyd/tally_config.h"

#include <cstring>

#include "device/tallyd/tally_util.h"

namespace tally {

DaemonConfig& daemonConfig()
{
    static DaemonConfig c;
    return c;
}

int readBridgeMode()
{
    UciContext ctx;
    if (!ctx) {
        TLOG_ERR("%s:fail to get uci ctx", "system");
        return 0;
    }
    uci_package* p = nullptr;
    if (uci_load(ctx.get(), "system", &p) != UCI_OK || !p) {
        TLOG_ERR("%s: load wan file failed", "system");
        return 0;
    }
    int bridge = 0;
    if (uci_section* s = firstSection(p, "system")) {
        const char* v = option(ctx.get(), s, "bridge");
        // Only the exact text "1" gives 1; a missing option or a text such as "01" gives 0.
        bridge = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    }
    TLOG("%s: b_bridgeMode = %d", "system", bridge);
    return bridge;
}

std::vector<std::string> readWifiIfaces()
{
    std::vector<std::string> out;
    UciContext ctx;
    if (!ctx)
        __android_log_assert("ctx", "traffic_service", "can't get uci context");
    uci_package* p = nullptr;
    if (uci_load(ctx.get(), "wireless", &p) != UCI_OK || !p)
        return out;
    uci_element* e;
    uci_foreach_element(&p->sections, e)
    {
        uci_section* s = uci_to_section(e);
        if (std::strcmp(s->type, "wifi-iface") != 0)
            continue;
        const char* device = option(ctx.get(), s, "device");
        if (!device)
            continue;
        if (out.size() >= kMaxWifiIfaces)
            break;
        const char* ifname = option(ctx.get(), s, "ifname");
        // A section without "ifname" still gets an entry, an empty one, so it counts towards the
        // 16.
        std::string name = ifname ? std::string(ifname).substr(0, kMaxIfaceName) : std::string();
        TLOG("device value is %s, ifname[%s]", device, name.c_str());
        out.push_back(name);
    }
    return out;
}

}  // namespace tally

int get_wifi_ssid_num(void)
{
    tally::daemonConfig().wifiIfaces = tally::readWifiIfaces();
    return static_cast<int>(tally::daemonConfig().wifiIfaces.size());
}
