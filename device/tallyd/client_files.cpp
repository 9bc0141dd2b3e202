/*
 * Moves per-client counters between the client list and two kinds of UCI files: one with a section
 * per client for connection data, and one per month with a section per client and day for bytes.
 * Saving adds the unsaved bytes to the day's section and clears them, while loading adds stored
 * days onto the month and three-day sums. The loaders therefore need sums that start at zero, and
 * load_client_conn_time has to come first at start-up because it creates the clients the others
 * fill. Blocking changes the status in the list and is sent separately to the wireless service
 * over ubus.
 */
#include "device/tallyd/client_files.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "device/platform/command.h"
#include "device/platform/ubus.h"
#include "device/tallyd/stat_files.h"
#include "device/tallyd/tally_util.h"

namespace {

// A section without a MAC matches no client. Case is ignored, so stored text in either case finds
// its client.
bool macIs(const tally::StatFile& f, uci_section* s, const std::string& mac)
{
    const char* v = f.text(s, "MAC");
    return v && strcasecmp(v, mac.c_str()) == 0;
}

int runScript(const char* arg)
{
    return device::commandRunner().run({"/lib/stat/clients_stat.sh", arg}, nullptr);
}

void zeroBytes(client_node& n)
{
    // The unsaved bytes go too, otherwise the next save would bring back part of what was cleared.
    // Connection times stay.
    n.total_rx = n.unsaved_rx = n.total_tx = n.unsaved_tx = 0;
    n.mon_rx = n.mon_tx = n.last3_rx = n.last3_tx = 0;
}

void forEachClientDays(client_list& list, int year, int month, int first, int last, int mode)
{
    // An empty range is a normal case: load_clients_3days_used_data produces one on the 3rd of a
    // month.
    if (first > last)
        return;
    std::string path = tally::clientDailyFile(year, month);
    for (client_node& n : list.nodes)
        load_client_used_data_spec_days(path.c_str(), n, first, last, mode);
}

}  // namespace

namespace tally {
std::string clientDailyFile(int year, int month)
{
    return monthFile(CLIENT_DAILY_PREFIX, year, month);
}
}  // namespace tally

int get_payday_of_month(void)
{
    struct tm t = tally::localNow();
    return tally::paydayOfMonth(stat_monitor()->data_month.payday, t.tm_year + 1900, t.tm_mon + 1);
}

int save_client_conn_time_into_uci_file(const char* path, client_list& list)
{
    tally::StatFile f(path, true);
    if (!f)
        return -1;
    for (const client_node& n : list.nodes) {
        // USB clients are not stored, so load_client_conn_time does not bring them back after a
        // restart.
        if (n.type == CLIENT_USB)
            continue;
        std::string mac = tally::macToText(n.mac);
        uci_section* sec = nullptr;
        uci_element* e;
        uci_foreach_element(&f.pkg()->sections, e)
        {
            uci_section* s = uci_to_section(e);
            if (std::strcmp(s->type, "client_conn") == 0 && macIs(f, s, mac)) {
                sec = s;
                break;
            }
        }
        // The first section with this MAC is reused; a new one is added just for a client the file
        // does not know yet.
        if (!sec) {
            sec = f.add("client_conn");
            f.setText(sec, "MAC", mac);
            TLOG("new sec:client_conn_config");
        }
        f.set(sec, "last_conn_time", n.last_conn_time);
        f.set(sec, "total_conn_time", n.total_conn_time);
        f.set(sec, "total_rx", n.total_rx);
        f.set(sec, "total_tx", n.total_tx);
        f.set(sec, "type", n.type);
        // An empty name leaves the stored one in place, so a name learned earlier is not lost.
        if (n.name[0])
            f.setText(sec, "name", n.name);
        else
            TLOG("the node->name len is 0, do not update");
        // The option exists only for blocked clients. Removing it otherwise lets the next load
        // bring the client back as disconnected.
        if (n.status == CLIENT_BLOCK)
            f.setText(sec, "block", "1");
        else
            tally::deleteOption(f.ctx(), sec, "block");
    }
    return f.commit(false);
}

int save_client_data_into_uci_file(const char* path, client_list& list, int day)
{
    tally::StatFile f(path, true);
    if (!f)
        return -1;
    for (client_node& n : list.nodes) {
        if (n.type == CLIENT_USB)
            continue;
        std::string mac = tally::macToText(n.mac);
        bool found = false;
        uci_element* e;
        uci_foreach_element(&f.pkg()->sections, e)
        {
            uci_section* s = uci_to_section(e);
            const char* d = f.text(s, "day");
            // One section holds one client's bytes for one day, so MAC and day must both match.
            if (std::strcmp(s->type, "client_daily_use") != 0 || !macIs(f, s, mac) || !d || std::atoi(d) != day)
                continue;
            found = true;
            // Adds to what the file holds: 1000 stored and 250 unsaved become 1250.
            if (const char* rx = f.text(s, "rx_bytes"))
                f.set(s, "rx_bytes", std::strtoll(rx, nullptr, 10) + n.unsaved_rx);
            if (const char* tx = f.text(s, "tx_bytes"))
                f.set(s, "tx_bytes", std::strtoll(tx, nullptr, 10) + n.unsaved_tx);
            // Cleared once added, so neither the next save nor a second matching section counts
            // the same bytes again.
            n.unsaved_rx = n.unsaved_tx = 0;
        }
        if (!found) {
            uci_section* s = f.add("client_daily_use");
            TLOG("new sec daily use");
            f.set(s, "day", day);
            f.setText(s, "MAC", mac);
            f.set(s, "rx_bytes", n.unsaved_rx);
            f.set(s, "tx_bytes", n.unsaved_tx);
            n.unsaved_rx = n.unsaved_tx = 0;
        }
    }
    return f.commit(false);
}

int load_client_conn_time(client_list& list)
{
    tally::StatFile f(CLIENT_CONN_FILE, false);
    // No file means no history, which is not an error: the list stays as it is.
    if (!f)
        return 0;
    uint32_t now = static_cast<uint32_t>(tally::now());
    uci_element* e;
    uci_foreach_element(&f.pkg()->sections, e)
    {
        uci_section* s = uci_to_section(e);
        uint8_t mac[6];
        const char* m = f.text(s, "MAC");
        if (std::strcmp(s->type, "client_conn") != 0 || !m || !tally::macFromText(m, mac))
            continue;
        // A client already in the list is overwritten with the stored values rather than added
        // twice.
        client_node* n = find_client(list, mac);
        if (!n) {
            client_node fresh;
            std::memcpy(fresh.mac, mac, 6);
            list.nodes.push_back(fresh);
            n = &list.nodes.back();
        }
        // Nobody counts as connected until a scan sees them. Disconnected and Wi-Fi are the
        // defaults, which the block and type options below may replace.
        n->status = CLIENT_DISCONN;
        n->type = CLIENT_WIFI;
        auto num = [&](const char* name) { return tally::optionNumber(f.ctx(), s, name); };
        n->last_conn_time = static_cast<uint32_t>(num("last_conn_time"));
        n->total_conn_time = num("total_conn_time");
        n->total_rx = num("total_rx");
        n->total_tx = num("total_tx");
        // Ticks start from the load, so the time the program was not running is not counted as
        // connection time.
        n->tick_time = now;
        const char* block = f.text(s, "block");
        if (block && std::strcmp(block, "1") == 0)
            n->status = CLIENT_BLOCK;
        if (f.text(s, "type"))
            n->type = static_cast<int>(num("type"));
        if (const char* name = f.text(s, "name"))
            snprintf(n->name, sizeof n->name, "%.32s", name);
    }
    return 0;
}

int load_client_used_data_spec_days(const char* path, client_node& client, int first, int last, int mode)
{
    tally::StatFile f(path, false);
    if (!f)
        return -1;
    std::string mac = tally::macToText(client.mac);
    uci_element* e;
    uci_foreach_element(&f.pkg()->sections, e)
    {
        uci_section* s = uci_to_section(e);
        const char* d = f.text(s, "day");
        if (std::strcmp(s->type, "client_daily_use") != 0 || !macIs(f, s, mac) || !d)
            continue;
        int day = std::atoi(d);
        // Both ends of the range are included.
        if (day < first || day > last)
            continue;
        int64_t rx = tally::optionNumber(f.ctx(), s, "rx_bytes");
        int64_t tx = tally::optionNumber(f.ctx(), s, "tx_bytes");
        // The bytes are added, not assigned, so that a period spanning two month files can be
        // summed by two calls. The caller zeroes the sums beforehand where needed.
        if (mode == CLIENT_MODE_MONTH) {
            client.mon_rx += rx;
            client.mon_tx += tx;
        } else {
            client.last3_rx += rx;
            client.last3_tx += tx;
        }
    }
    return 0;
}

int load_clients_mon_used_data(client_list& list)
{
    if (list.nodes.empty()) {
        TLOG(" list NULL");
        return -1;
    }
    struct tm t = tally::localNow();
    int year = t.tm_year + 1900, month = t.tm_mon + 1, today = t.tm_mday;
    int payday = stat_monitor()->data_month.payday;
    // A payday of 1 or less makes the period the calendar month. The upper bound 31 suits shorter
    // months too, as their files simply have no such days.
    if (payday <= 1) {
        forEachClientDays(list, year, month, 1, 31, CLIENT_MODE_MONTH);
        return 0;
    }
    // The period runs from payday to payday. With p at 10, the 15th sums days 10 to 31 of this
    // month; the 5th sums days 1 to 5 of this month and then day 10 onwards of the previous one.
    int p = tally::paydayOfMonth(payday, year, month);
    if (today >= p) {
        forEachClientDays(list, year, month, p, 31, CLIENT_MODE_MONTH);
        return 0;
    }
    forEachClientDays(list, year, month, 1, today, CLIENT_MODE_MONTH);
    // previousMonth changes both values in place, so January also steps the year back. The payday
    // is worked out again for that month.
    int py = year, pm = month;
    tally::previousMonth(py, pm);
    forEachClientDays(list, py, pm, tally::paydayOfMonth(payday, py, pm), 31, CLIENT_MODE_MONTH);
    return 0;
}

int load_clients_3days_used_data(client_list& list)
{
    struct tm t = tally::localNow();
    int year = t.tm_year + 1900, month = t.tm_mon + 1, today = t.tm_mday;
    if (today > 3) {
        forEachClientDays(list, year, month, today - 2, today, CLIENT_MODE_3DAYS);
        return 0;
    }
    forEachClientDays(list, year, month, 1, today, CLIENT_MODE_3DAYS);
    int py = year, pm = month;
    tally::previousMonth(py, pm);
    int last = tally::monthDays(py, pm);
    // Takes the days still lacking from the end of the previous month. After a 30-day month, the
    // 1st reads days 29 to 30, the 2nd reads day 30, and the 3rd gets 31 to 30, an empty range.
    forEachClientDays(list, py, pm, last + today - 2, last, CLIENT_MODE_3DAYS);
    return 0;
}

int load_clients_history(client_list& list)
{
    // Must run first: the month load refuses an empty list, and both byte loads fill only clients
    // that are already there.
    load_client_conn_time(list);
    load_clients_mon_used_data(list);
    load_clients_3days_used_data(list);
    return 0;
}

int reload_clients_3days_data(client_list& list)
{
    // The load adds to the sums, so without this the old three days would be counted again.
    for (client_node& n : list.nodes)
        n.last3_rx = n.last3_tx = 0;
    return load_clients_3days_used_data(list);
}

int reset_clients_month_data(client_list& list)
{
    for (client_node& n : list.nodes)
        n.mon_rx = n.mon_tx = 0;
    // The month starts today: what today already holds is its first use.
    return load_clients_mon_used_data(list);
}

static void setStatus(client_list& list, const char* mac, int status)
{
    uint8_t bytes[6];
    // A missing or unreadable MAC changes nothing and is not reported to the caller.
    if (!mac || !tally::macFromText(mac, bytes))
        return;
    for (client_node& n : list.nodes)
        if (std::memcmp(n.mac, bytes, 6) == 0)
            n.status = status;
}

void set_clients_block_status(client_list& list, const char* mac)
{
    TLOG("block client mac : %s", mac ? mac : "");
    setStatus(list, mac, CLIENT_BLOCK);
}

void clear_clients_block_status(client_list& list, const char* mac)
{
    // Disconnected rather than connected: the next scan that finds the client turns it into a
    // connected one and starts its current connection time afresh.
    setStatus(list, mac, CLIENT_DISCONN);
}

std::vector<std::string> parse_clients_mac(const char* text)
{
    std::vector<std::string> out;
    if (!text)
        return out;
    const char* p = tally::skipSeparators(text);
    while (*p) {
        const char* comma = std::strchr(p, ',');
        if (!comma) {
            // 17 characters is the length of a MAC with separators, such as "aa:bb:cc:dd:ee:ff".
            // Longer pieces are skipped and parsing goes on; shorter ones are kept unchecked.
            if (std::strlen(p) <= 17)
                out.emplace_back(p);
            break;
        }
        if (comma - p <= 17)
            out.emplace_back(p, static_cast<size_t>(comma - p));
        p = comma + 1;
        if (!*p)
            break;
        p = tally::skipBlanks(p);
    }
    return out;
}

namespace {
// Frees the request from its completion callback, as nothing else holds the pointer once
// invoke_wireless_block_mac has returned.
void freeRequest(ubus_request* req, int)
{
    delete req;
}
}  // namespace

int invoke_wireless_block_mac(ubus_context* ctx, const char* macs, bool block)
{
    uint32_t id = 0;
    if (!ctx || ubus_lookup_id(ctx, "wireless", &id) != UBUS_STATUS_OK) {
        TLOG_ERR("Failed to look up test object\n");
        return -1;
    }
    // Starts one call without waiting for its answer. The request is on the heap because it
    // outlives this function: a refused call deletes it here, an accepted one leaves that to
    // freeRequest.
    auto send = [&](const char* method, const char* listName) {
        blob_buf b{};
        blob_buf_init(&b, 0);
        blobmsg_add_string(&b, "macfilter", "deny");
        if (listName)
            blobmsg_add_string(&b, listName, macs ? macs : "");
        auto* req = new ubus_request{};
        if (ubus_invoke_async(ctx, id, method, b.head, req) != UBUS_STATUS_OK) {
            delete req;
        } else {
            req->complete_cb = freeRequest;
            ubus_complete_request_async(ctx, req);
        }
        blob_buf_free(&b);
    };
    // Blocking first adds the addresses to the deny list and then sets the filter to deny.
    // Unblocking just takes them off the list and leaves the filter mode alone.
    if (block) {
        send("wifi_add_mac_filter", "add_maclist_deny");
        send("wifi_set_mac_filter", nullptr);
    } else {
        send("wifi_del_mac_filter", "del_maclist_deny");
    }
    // Says that the wireless object was found, not that the calls succeeded; their outcome is not
    // passed on.
    return 0;
}

void clean_clients_over_limit(client_list& list)
{
    // Stops as soon as the list is back at the bound. Connected and blocked clients are kept, so
    // the list can stay above it when too few are disconnected.
    for (auto it = list.nodes.begin(); it != list.nodes.end() && list.nodes.size() > kMaxClients;) {
        if (it->status == CLIENT_DISCONN)
            it = list.nodes.erase(it);
        else
            ++it;
    }
    runScript("cl_client_info");
    // Written after the script has run, from the clients that are left.
    save_client_conn_time_into_uci_file(CLIENT_CONN_FILE, list);
}

int clear_clients_history(client_list& list, bool data_only)
{
    if (!data_only) {
        // erase returns the element after the removed one, so the iterator moves on by exactly one
        // in either case.
        for (auto it = list.nodes.begin(); it != list.nodes.end();)
            it = it->status == CLIENT_DISCONN ? list.nodes.erase(it) : std::next(it);
    }
    for (client_node& n : list.nodes)
        zeroBytes(n);
    runScript(data_only ? "cl_client_data" : "cl_client_info");
    return save_client_conn_time_into_uci_file(CLIENT_CONN_FILE, list);
}

void store_clients_today(client_list& list)
{
    // The local date picks both the month's file and the day's section, so bytes not yet saved at
    // midnight go to the new day.
    struct tm t = tally::localNow();
    save_client_conn_time_into_uci_file(CLIENT_CONN_FILE, list);
    save_client_data_into_uci_file(tally::clientDailyFile(t.tm_year + 1900, t.tm_mon + 1).c_str(), list, t.tm_mday);
}
