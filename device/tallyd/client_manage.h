#pragma once
/* The clients of the device: the USB host, the Wi-Fi stations and the
 * wired LAN hosts, found every two seconds and kept in one list.
 *
 * A refresh cycle gathers first, without the list's mutex: the gadget
 * files, the station lists, the ARP table and the leases file are read
 * directly; arping runs (as a program, its count read from its output)
 * only for complete ARP entries that have not answered before, a few per
 * cycle. The merge into the list then runs under the mutex and spawns
 * nothing, so bus methods never wait behind an arping. */

#include <stdint.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

enum client_type {
    CLIENT_USB = 0,
    CLIENT_LAN = 1,
    CLIENT_WIFI = 2,
    CLIENT_5G_WIFI = 6,
};

enum client_status {
    CLIENT_CONN = 0,
    CLIENT_DISCONN = 1,
    CLIENT_BLOCK = 2,
};

struct client_node {
    uint8_t ip[4] = {};
    uint8_t mac[6] = {};
    char name[33] = {};
    int type = 0;
    int status = CLIENT_CONN;
    uint32_t last_conn_time = 0;
    uint32_t tick_time = 0;
    int64_t total_conn_time = 0, lease_remain_time = 0, cur_conn_time = 0;
    int64_t total_rx = 0, unsaved_rx = 0, total_tx = 0, unsaved_tx = 0;
    int64_t last3_tx = 0, last3_rx = 0, mon_tx = 0, mon_rx = 0;
    bool seen = false;
};

struct client_scan_entry {
    std::string name;  // up to 127 characters
    std::string ip;    // up to 15
    std::string mac;   // 17
    int type = 0;
    int status = CLIENT_CONN;
};

struct arp_entry {
    std::string ip;
    unsigned flags = 0;
    std::string mac;
};

struct client_list {
    std::list<client_node> nodes;  // in order of first appearance
    std::mutex mutex;
};

// The process's client list.
client_list& clients();

// What one cycle found, before the merge.
struct client_scan {
    bool usbPresent = false;
    client_scan_entry usb;
    std::vector<client_scan_entry> stations;  // at most 64
    std::vector<client_scan_entry> lan;       // at most 4
    int total() const { return (usbPresent ? 1 : 0) + static_cast<int>(stations.size() + lan.size()); }
};

constexpr size_t kMaxStations = 64;
constexpr size_t kMaxArp = 96;
constexpr size_t kMaxLan = 4;
constexpr size_t kMaxClients = 80;
// arpings a cycle may run; the others wait for the next cycles.
constexpr size_t kMaxArpingsPerCycle = 4;

int client_type_of_iface(const std::string& ifname);
const char* client_type_text(int type);
// Station list of one interface's sta_info text.
void parse_sta_info(const std::string& text, int type, std::vector<client_scan_entry>& stations);
std::vector<arp_entry> get_all_arp_items(void);
// The LAN bridge's entries with a MAC among lines of the kernel's ARP table.
std::vector<arp_entry> parse_arp_lines(const std::vector<std::string>& lines);
// The host name of a MAC from the DHCP leases; "unknow" when none.
std::string nx_get_hostname_by_dhcpFile(const std::string& mac);
int64_t stat_dhcp_get_info_cb(void);

// Steps of a cycle: gather (no lock), then merge (with the list's mutex held).
client_scan gather_clients(void);
int merge_clients(client_list& list, const client_scan& scan);
// One whole cycle: gather, then merge under the mutex. The client total.
int update_clients_info_period_cb(void);

void nx_update_client_manage(client_list& list, const client_scan_entry& entry);
void nx_update_mpipe_dev(client_list& list);
int setcombineif(const char* text);

client_node* find_client(client_list& list, const uint8_t mac[6]);
// Forgets the USB state and the answered addresses (tests).
void client_scan_reset(void);
