// fuzz-lib: device_tallyd
// What tallyd reads from the kernel, the Wi-Fi driver and its callers: the
// station lists, the ARP table, "clients_mac" texts and address texts.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "device/tallyd/client_files.h"
#include "device/tallyd/client_manage.h"
#include "device/tallyd/tally_util.h"

// Runs one input through the parsers as whole text, as split lines and as a C string, and traps
// when a result breaks a size or format bound; input that yields nothing passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<client_scan_entry> stations;
    parse_sta_info(text, 2, stations);
    if (stations.size() > kMaxStations)
        __builtin_trap();
    // A listed MAC must be full length, 6 * 2 digits + 5 separators = 17, and parse back.
    for (const auto& s : stations) {
        uint8_t mac[6];
        if (s.mac.size() != 17 || !tally::macFromText(s.mac.c_str(), mac))
            __builtin_trap();
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    auto arp = parse_arp_lines(lines);
    if (arp.size() > kMaxArp)
        __builtin_trap();
    // The longest dotted IPv4 text has 4 * 3 digits + 3 dots = 15 characters.
    for (const auto& a : arp)
        if (a.ip.size() > 15 || a.mac.size() > 17)
            __builtin_trap();
    // Cuts at the first NUL, so bytes after it reach only the station and ARP parsers.
    std::string z(text.c_str());
    for (const std::string& mac : parse_clients_mac(z.c_str()))
        if (mac.size() > 17)
            __builtin_trap();
    uint8_t mac[6], ip[4];
    // The && keeps macToText off the uninitialised array when parsing fails.
    if (tally::macFromText(z.c_str(), mac) && tally::macToText(mac).size() != 17)
        __builtin_trap();
    if (tally::ipFromText(z.c_str(), ip) && tally::ipToText(ip).size() > 15)
        __builtin_trap();
    return 0;
}
