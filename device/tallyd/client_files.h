#pragma once
/* Per-client files under "/etc/stat/client/": the connection records and
 * the daily received and transmitted bytes of each client; the start-up
 * load of the client list from them, blocking and the clearing of the
 * client history. Every routine runs with the client list's mutex held;
 * the files are written under the statistics files' mutex. */

#include <stdint.h>

#include <string>
#include <vector>

#include "device/tallyd/client_manage.h"

#define CLIENT_CONN_FILE "/etc/stat/client/client_manage/conn_info"
#define CLIENT_DAILY_PREFIX "/etc/stat/client/client_daily/client_"

enum { CLIENT_MODE_MONTH = 0, CLIENT_MODE_3DAYS = 1 };

struct ubus_context;

int save_client_conn_time_into_uci_file(const char *path, client_list &list);
int save_client_data_into_uci_file(const char *path, client_list &list, int day);
int load_client_conn_time(client_list &list);
int load_client_used_data_spec_days(const char *path, client_node &client, int first, int last, int mode);
int load_clients_mon_used_data(client_list &list);
int load_clients_3days_used_data(client_list &list);
int load_clients_history(client_list &list);
int reload_clients_3days_data(client_list &list);
int reset_clients_month_data(client_list &list);
void set_clients_block_status(client_list &list, const char *mac);
void clear_clients_block_status(client_list &list, const char *mac);
// The MAC texts of a "clients_mac" text, pieces over 17 characters left out.
std::vector<std::string> parse_clients_mac(const char *text);
int invoke_wireless_block_mac(ubus_context *ctx, const char *macs, bool block);
// data_only: keep the clients, clear their bytes.
int clear_clients_history(client_list &list, bool data_only);
// Past the bound of kMaxClients, drops disconnected clients in list order.
void clean_clients_over_limit(client_list &list);
int get_payday_of_month(void);
// Stores the connection file and today's usage (the flush and the full listing).
void store_clients_today(client_list &list);

namespace tally {
std::string clientDailyFile(int year, int month);
}
