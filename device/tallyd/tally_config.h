#pragma once
/* What tallyd reads of the system's configuration at start: bridge mode
 * and the Wi-Fi interface table. */

#include <string>
#include <vector>

namespace tally {

constexpr size_t kMaxWifiIfaces = 16;
constexpr size_t kMaxIfaceName = 15;

struct DaemonConfig {
    int bridgeMode = 0;
    std::vector<std::string> wifiIfaces;  // at most 16, in file order
};

DaemonConfig& daemonConfig();
// "system": bridge mode from the first "system" section's "bridge".
int readBridgeMode();
// "wireless": the "ifname" of each "wifi-iface" section with a "device".
std::vector<std::string> readWifiIfaces();

}  // namespace tally

int get_wifi_ssid_num(void);
