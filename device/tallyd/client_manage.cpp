/*
 * Finds the clients on USB, Wi-Fi and LAN and keeps the shared client list up to date with them.
 * Each cycle gather_clients collects a client_scan from device files, the ARP table and arping,
 * and merge_clients then enters it in the list, advances the connection times and drops surplus
 * clients. Gathering can take seconds, so it runs without the list's mutex and keeps its own
 * memory in ScanState under a second mutex. The seen flag links the two halves of a merge:
 * nx_update_client_manage sets it, and tick disconnects clients without it.
 */
#include "device/tallyd/client_manage.h"

#include <strings.h>

#include <errno.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "device/platform/clock.h"
#include "device/platform/command.h"
#include "device/platform/devroot.h"
#include "device/platform/keyshelf.h"
#include "device/tallyd/client_files.h"
#include "device/tallyd/tally_config.h"
#include "device/tallyd/tally_util.h"

namespace {

constexpr int64_t kAnswerKeptNs = 60 * device::kNsPerSec;

struct ScanState {
    std::mutex mutex;
    bool usbPresent = false;
    std::string usbMac;
    // Complete ARP entries (IP and MAC) that answered an arping, with the
    // time of the answer: not asked again for a minute while the kernel
    // keeps them.
    std::map<std::string, int64_t> answered;
};

// Kept between scans, so USB presence survives a failed read and ARP answers are remembered.
ScanState& scanState()
{
    static ScanState s;
    return s;
}

bool equalNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string readDeviceFile(const std::string& devicePath, size_t limit)
{
    std::ifstream in(devroot_path(devicePath), std::ios::binary);
    if (!in)
        return {};
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    // Cut to the bytes really read; a short file would otherwise come back padded with null
    // characters and never equal a plain text.
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// A file read line by line, each line at most `width` characters (the
// rest of a longer line is dropped).
std::vector<std::string> deviceLines(const std::string& devicePath, size_t width, size_t maxLines)
{
    std::vector<std::string> lines;
    std::ifstream in(devroot_path(devicePath), std::ios::binary);
    std::string line;
    // A file that cannot be opened gives no lines, the same as an empty one. Callers that must
    // tell them apart open a probe first.
    while (lines.size() < maxLines && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > width)
            line.resize(width);
        lines.push_back(line);
    }
    return lines;
}

bool isHex12(const std::string& s, size_t at)
{
    if (s.size() < at + 12)
        return false;
    for (size_t i = at; i < at + 12; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

std::vector<std::string> fields(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string f;
    while (in >> f)
        out.push_back(f);
    return out;
}

void gatherUsb(client_scan& scan)
{
    ScanState& st = scanState();
    std::lock_guard<std::mutex> lock(st.mutex);
    std::string state, eth;
    // If the state cannot be read, the result of the last scan stands. The same holds when the
    // state is CONFIGURED but the host address is unreadable or too short.
    if (tally::firstLine("/sys/class/android_usb/android0/state", state)) {
        if (state != "CONFIGURED") {
            st.usbPresent = false;
            st.usbMac.clear();
        } else if (tally::firstLine("/sys/class/android_usb/android0/hostEthaddr", eth) && eth.size() > 8) {
            st.usbPresent = true;
            // The address starts after eight leading characters and takes the usual 17 of a MAC
            // with colons.
            st.usbMac = eth.substr(8, 17);
        }
    }
    scan.usbPresent = st.usbPresent;
    // Filled even when no USB client is there; usbPresent decides whether the entry counts.
    scan.usb = client_scan_entry{};
    scan.usb.mac = st.usbMac;
    scan.usb.type = CLIENT_USB;
}

void gatherStations(client_scan& scan)
{
    for (const std::string& ifname : tally::daemonConfig().wifiIfaces) {
        // The name comes from configuration: it names a folder, no path.
        if (ifname.empty() || ifname.find('/') != std::string::npos || ifname == "." || ifname == "..")
            continue;
        std::string path = "/proc/" + ifname + "/sta_info";
        // deviceLines is silent about a missing file, so this probe is what gets the reason into
        // the log. Other interfaces are still read.
        std::ifstream probe(devroot_path(path));
        if (!probe) {
            TLOG_ERR("%s\n", strerror(errno));
            continue;
        }
        std::string text;
        for (const std::string& l : deviceLines(path, 254, 4096))
            text += l + "\n";
        parse_sta_info(text, client_type_of_iface(ifname), scan.stations);
    }
    // The script is called once per scan, and just when some interface has a station.
    if (!scan.stations.empty())
        device::commandRunner().run({"/lib/wifi_ctrl/wifi_auto_off.sh", "reset_timeout_time"}, nullptr);
}

// The count arping reports on its "Received" line answers the host.
bool arpingAnswers(const std::string& ip)
{
    std::string out;
    // Sends up to three requests and stops after two seconds, so a silent host holds up the scan
    // for about that long.
    device::commandRunner().run({"arping", "-I", "br-lan", ip, "-c", "3", "-w", "2"}, &out);
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("Received") == std::string::npos)
            continue;
        std::vector<std::string> f = fields(line);
        if (f.size() < 2 || f[1].empty()) {
            TLOG_ERR(" get buf is null");
            return false;
        }
        // Looks at the first digit of the count: "Received 3 ..." is an answer and "Received 0
        // ..." is none.
        return f[1][0] > '0';
    }
    TLOG_ERR(" get buf is null");
    return false;
}

// Sorts the ARP entries: the USB client and known stations just get their IP from it, and a
// remaining complete entry becomes a LAN client if it answers an arping now or did so within the
// last minute.
void matchArp(client_scan& scan)
{
    ScanState& st = scanState();
    std::vector<arp_entry> arp = get_all_arp_items();
    std::map<std::string, int64_t> stillThere;
    size_t arpings = 0;
    int64_t now = device::clock().monotonicNs();
    for (const arp_entry& a : arp) {
        if (scan.usbPresent && equalNoCase(a.mac, scan.usb.mac)) {
            scan.usb.ip = a.ip;
            continue;
        }
        bool station = false;
        for (client_scan_entry& s : scan.stations) {
            if (equalNoCase(a.mac, s.mac)) {
                s.ip = a.ip;
                station = true;
                break;
            }
        }
        // Flag value 2 is a completed entry in the kernel's table; other entries have no confirmed
        // address or are special.
        if (station || a.flags != 2)
            continue;
        if (a.ip.empty() || a.ip.size() > 15) {
            TLOG_ERR(" ip is null or invalid ip address");
            continue;
        }
        // IP and MAC together, so a host that changes its address is asked again.
        std::string key = a.ip + " " + a.mac;
        int64_t answeredAt = -1;
        {
            // The lock covers just the lookup and is not held while arping runs.
            std::lock_guard<std::mutex> lock(st.mutex);
            auto it = st.answered.find(key);
            if (it != st.answered.end() && now - it->second < kAnswerKeptNs)
                answeredAt = it->second;
        }
        if (answeredAt < 0) {
            // Limits how long one scan can take. An entry over the limit is left out now and can
            // be asked in a later scan, when the earlier ones are remembered.
            if (arpings >= kMaxArpingsPerCycle || scan.lan.size() >= kMaxLan)
                continue;
            ++arpings;
            if (!arpingAnswers(a.ip))
                continue;
            answeredAt = now;
        }
        // Keeps the time of the answer, not of this scan, so remembering does not extend itself:
        // an answer at second 0 still counts at 59 and is asked for again at 60.
        stillThere[key] = answeredAt;
        if (scan.lan.size() < kMaxLan) {
            client_scan_entry e;
            e.ip = a.ip;
            e.mac = a.mac;
            e.type = CLIENT_LAN;
            scan.lan.push_back(e);
        }
    }
    std::lock_guard<std::mutex> lock(st.mutex);
    // Replacing the whole map also forgets hosts that have left the ARP table or stopped
    // answering.
    st.answered = std::move(stillThere);
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void tick(client_list& list)
{
    // Read before the loop, so the lease setting is loaded once per merge and not for each client.
    int64_t lease = stat_dhcp_get_info_cb();
    uint32_t now = static_cast<uint32_t>(tally::now());
    for (client_node& n : list.nodes) {
        // Not seen in this scan means gone. A blocked client keeps its status, because being
        // absent does not lift the block.
        if (!n.seen && n.status != CLIENT_BLOCK)
            n.status = CLIENT_DISCONN;
        if (n.status == CLIENT_CONN) {
            int64_t elapsed = static_cast<int64_t>(now) - static_cast<int64_t>(n.tick_time);
            // Wall-clock steps, backwards or of a minute and more, add nothing. The difference is
            // signed for that reason.
            if (elapsed >= 1 && elapsed <= 59) {
                n.cur_conn_time += elapsed;
                n.total_conn_time += elapsed;
                // Past its length the lease is taken as renewed each time it runs out. With a
                // lease of 3600, 1000 seconds connected leave 2600, and 4000 leave 3600 - 400 =
                // 3200.
                if (lease == 0)
                    n.lease_remain_time = 0;
                else if (n.cur_conn_time < lease)
                    n.lease_remain_time = lease - n.cur_conn_time;
                else
                    n.lease_remain_time = lease - n.cur_conn_time % lease;
            }
            n.tick_time = now;
            // Cleared after use, so the next scan has to see the client again to keep it
            // connected.
            n.seen = false;
        }
    }
}

}  // namespace

// The one list of the process; callers hold its mutex while they use it.
client_list& clients()
{
    static client_list l;
    return l;
}

void client_scan_reset(void)
{
    ScanState& st = scanState();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.usbPresent = false;
    st.usbMac.clear();
    st.answered.clear();
}

int client_type_of_iface(const std::string& ifname)
{
    bool first = ifname.compare(0, 5, "wlan0") == 0;
    // A short name such as "wlan0" or "wlan1" is a band's main network; longer names belong to its
    // additional ones.
    if (ifname.size() <= 6)
        return first ? CLIENT_WIFI : CLIENT_5G_WIFI;
    // The interface's number is its trailing digits ("wlan0-va1" is 1).
    size_t end = ifname.size(), start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(ifname[start - 1])))
        --start;
    int number = 0;
    // More than three digits are not converted but go straight to the cap of 2, so a long number
    // cannot overflow.
    if (start < end)
        number = end - start > 3 ? 2 : std::atoi(ifname.c_str() + start);
    if (number > 2)
        number = 2;
    // "wlan0-va0" gives 3 and "wlan1-va2" gives 9. The cap keeps the first band within 3 to 5 and
    // the other within 7 to 9, where client_type_text has its names.
    return number + (first ? 3 : 7);
}

const char* client_type_text(int type)
{
    // Indexed by the client type, so the order must follow the type numbers.
    static const char* const texts[] = {"USB",     "LAN",            "WIFI",           "WIFI-SSID-1",   "WIFI-SSID-2",
                                        "WIFI-SSID-3", "5G_WIFI", "5G_WIFI-SSID-1", "5G_WIFI-SSID-2", "5G_WIFI-SSID-3"};
    return type >= 0 && type <= 9 ? texts[type] : "WIFI";
}

void parse_sta_info(const std::string& text, int type, std::vector<client_scan_entry>& stations)
{
    std::istringstream in(text);
    std::string line;
    // True while the last station in the vector comes from the current hwaddr line. The vector is
    // shared by the interfaces, so this stops the firmware line of a rejected station from
    // removing an earlier one.
    bool takenHere = false;
    while (std::getline(in, line)) {
        if (line.size() > 254)
            line.resize(254);
        if (line.size() < 4)
            continue;
        // Keywords start at the fifth character. Shorter lines were skipped above because substr
        // would throw on them.
        std::string rest = line.substr(4);
        if (rest.compare(0, 6, "hwaddr") == 0) {
            takenHere = false;
            if (stations.size() >= kMaxStations || !isHex12(line, 12))
                continue;
            client_scan_entry e;
            // Turns twelve hex digits into colon form: "0011223344ff" becomes "00:11:22:33:44:ff".
            for (int i = 0; i < 6; ++i) {
                if (i)
                    e.mac += ':';
                e.mac += line.substr(12 + 2 * i, 2);
            }
            e.type = type;
            stations.push_back(e);
            takenHere = true;
        } else if (rest.compare(0, 15, "sta_in_firmware") == 0) {
            // A station stays only if the firmware line says "yes" at column 21; another value or
            // a cut-off line takes it out again.
            if ((line.size() < 24 || line.compare(21, 3, "yes") != 0) && takenHere && !stations.empty()) {
                stations.pop_back();
                takenHere = false;
            }
        }
    }
}

std::vector<arp_entry> parse_arp_lines(const std::vector<std::string>& lines)
{
    std::vector<arp_entry> out;
    for (std::string line : lines) {
        if (line.size() > 126)
            line.resize(126);
        // Keeps the bridge's entries, which also drops the table's heading. An all-zero MAC
        // belongs to an unresolved address.
        if (line.find("br-lan") == std::string::npos || lower(line).find("00:00:00:00:00:00") != std::string::npos)
            continue;
        if (out.size() >= kMaxArp) {
            TLOG_ERR(" too many arp items");
            break;
        }
        std::vector<std::string> f = fields(line);
        arp_entry a;
        if (f.size() < 4)
            TLOG_ERR(" sscanf failed!!");
        // Columns are IP, hardware type, flags and MAC; flags such as "0x2" are read as hex. A
        // short line is still added, with the lacking fields left at their defaults.
        if (!f.empty())
            a.ip = f[0].substr(0, 15);
        if (f.size() > 2)
            a.flags = static_cast<unsigned>(std::strtoul(f[2].c_str(), nullptr, 16));
        if (f.size() > 3)
            a.mac = f[3].substr(0, 17);
        out.push_back(a);
    }
    return out;
}

std::vector<arp_entry> get_all_arp_items(void)
{
    std::ifstream probe(devroot_path("/proc/net/arp"));
    if (!probe) {
        TLOG_ERR(" open arp list file failed");
        return {};
    }
    return parse_arp_lines(deviceLines("/proc/net/arp", 126, 4096));
}

std::string nx_get_hostname_by_dhcpFile(const std::string& mac)
{
    // An empty MAC would be found in every line and give the name of the first lease.
    if (mac.empty())
        return {};
    for (const std::string& line : deviceLines("/tmp/dhcp.leases", 4096, 1024)) {
        if (lower(line).find(lower(mac)) == std::string::npos)
            continue;
        std::vector<std::string> f = fields(line);
        // The fourth column of a lease line is the host name. The first line containing the MAC
        // decides, and the fallback text is used when that column is lacking.
        std::string name = f.size() > 3 ? f[3] : std::string();
        if (name.size() > 127)
            name.resize(127);
        return name.empty() ? "unknow" : name;
    }
    return "unknow";
}

int64_t stat_dhcp_get_info_cb(void)
{
    tally::UciContext ctx;
    if (!ctx)
        __android_log_assert("ctx", "client_manage", "can't get uci context");
    uci_package* p = nullptr;
    if (uci_load(ctx.get(), "dhcp", &p) != UCI_OK || !p)
        return 0;
    // Just the first dhcp section is looked at, and it counts only if it serves "lan".
    uci_section* s = tally::firstSection(p, "dhcp");
    const char* iface = tally::option(ctx.get(), s, "interface");
    const char* lt = tally::option(ctx.get(), s, "leasetime");
    if (!iface || std::strcmp(iface, "lan") != 0 || !lt || !*lt)
        return 0;
    int64_t v = std::strtoll(lt, nullptr, 10);
    // Returns seconds: "12h" gives 43200, "30m" gives 1800 and a bare "3600" stays 3600. A text
    // without digits, such as "infinite", gives 0, which tick shows as no remaining time.
    char unit = lt[std::strlen(lt) - 1];
    if (unit == 'h')
        return v * 3600;
    if (unit == 'm')
        return v * 60;
    return v;
}

client_scan gather_clients(void)
{
    client_scan scan;
    gatherUsb(scan);
    gatherStations(scan);
    // Has to follow the other two, since an ARP entry is taken for LAN only when it matches
    // neither USB nor a station.
    matchArp(scan);
    if (scan.usbPresent)
        scan.usb.name = nx_get_hostname_by_dhcpFile(scan.usb.mac);
    for (auto* group : {&scan.stations, &scan.lan})
        for (client_scan_entry& e : *group)
            e.name = nx_get_hostname_by_dhcpFile(e.mac);
    return scan;
}

// The pointer goes into the list's vector and is good until a client is added or removed.
client_node* find_client(client_list& list, const uint8_t mac[6])
{
    for (client_node& n : list.nodes)
        if (std::memcmp(n.mac, mac, 6) == 0)
            return &n;
    return nullptr;
}

void nx_update_client_manage(client_list& list, const client_scan_entry& entry)
{
    uint8_t mac[6];
    if (!tally::macFromText(entry.mac.c_str(), mac))
        return;
    uint32_t now = static_cast<uint32_t>(tally::now());
    client_node* n = find_client(list, mac);
    if (n) {
        uint8_t ip[4];
        if (entry.ip.size() > 6 && tally::ipFromText(entry.ip.c_str(), ip)) {
            std::memcpy(n->ip, ip, 4);
            n->seen = true;
        }
        snprintf(n->name, sizeof n->name, "%.31s", entry.name.c_str());
        n->type = entry.type;
        // Only a disconnected client becomes connected here. A blocked one gets its new address
        // and name but stays blocked.
        if (n->status == CLIENT_DISCONN) {
            // Time away is no connection time: the ticks start again now.
            n->status = CLIENT_CONN;
            n->cur_conn_time = 0;
            n->last_conn_time = now;
            n->tick_time = now;
        }
        return;
    }
    client_node c;
    tally::ipFromText(entry.ip.c_str(), c.ip);
    std::memcpy(c.mac, mac, 6);
    snprintf(c.name, sizeof c.name, "%.32s", entry.name.c_str());
    c.type = entry.type;
    c.status = CLIENT_CONN;
    // Ticks start now, so a new client begins at zero connection time.
    c.last_conn_time = c.tick_time = now;
    c.seen = true;
    list.nodes.push_back(c);
    TLOG("add new client mac is %s,ip is %s", entry.mac.c_str(), entry.ip.c_str());
}

int setcombineif(const char* text)
{
    // The same 64 characters bound the read below, so the comparison covers the whole text.
    if (!text || std::strlen(text) > 64) {
        TLOG_ERR("p_device is NULL or len > 64");
        return -1;
    }
    const char* path = "/sys/kernel/mpipe/devices/ccinet0/combineif";
    std::string current = readDeviceFile(path, 64);
    TLOG("leave, p_combineif(%s)", current.c_str());
    // Compared with its line end, as the callers' texts have one too. An unchanged value is not
    // written again.
    if (current == text) {
        TLOG("combineif is equal");
        return 0;
    }
    TLOG("p_device = (%s)", text);
    FILE* f = fopen(devroot_path(path).c_str(), "we");
    if (!f) {
        TLOG_ERR("fopen error");
        return -1;
    }
    fwrite(text, 1, std::strlen(text), f);
    fclose(f);
    return 0;
}

void nx_update_mpipe_dev(client_list& list)
{
    char sw[PROPERTY_VALUE_MAX] = "";
    property_get("DEVICE_LAN_SWITCH", sw, "0");
    const char* lanIf = sw[0] == '1' ? "eth0.2\n" : "eth0\n";
    const client_node* pick = nullptr;
    // Picks the client connected longest at present; on a tie the earlier one in the list stays.
    // One that has no counted time yet is passed over, so a newcomer does not switch the
    // interface.
    for (const client_node& n : list.nodes)
        if (n.status == CLIENT_CONN && n.cur_conn_time > 0 && (!pick || n.cur_conn_time > pick->cur_conn_time))
            pick = &n;
    // The LAN interface is used when nobody qualifies and for client types without a case of their
    // own.
    const char* text = lanIf;
    if (pick) {
        switch (pick->type) {
        case 0: text = "null\n"; break;
        case 2: text = "wlan0\n"; break;
        case 3: text = "wlan0-va0\n"; break;
        case 6: text = "wlan1\n"; break;
        case 7: text = "wlan1-va0\n"; break;
        default: text = lanIf; break;
        }
        TLOG("client type is %d, client mac is %s", pick->type, tally::macToText(pick->mac).c_str());
    }
    setcombineif(text);
}

int merge_clients(client_list& list, const client_scan& scan)
{
    if (scan.usbPresent)
        nx_update_client_manage(list, scan.usb);
    for (const client_scan_entry& e : scan.stations)
        nx_update_client_manage(list, e);
    for (const client_scan_entry& e : scan.lan)
        nx_update_client_manage(list, e);
    // Runs after all entries are in, since it disconnects whoever has not been marked by then.
    if (!list.nodes.empty())
        tick(list);
    if (list.nodes.size() > kMaxClients)
        clean_clients_over_limit(list);
    // Comes after tick so that the choice rests on this cycle's connection times.
    if (tally::daemonConfig().bridgeMode)
        nx_update_mpipe_dev(list);
    // The number of clients this scan found, not the size of the list, which also holds absent
    // ones.
    return scan.total();
}

int update_clients_info_period_cb(void)
{
    // Gathered before the lock is taken, so users of the list are not held up by arping and
    // scripts.
    client_scan scan = gather_clients();
    client_list& list = clients();
    std::lock_guard<std::mutex> lock(list.mutex);
    return merge_clients(list, scan);
}
