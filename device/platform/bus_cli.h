#pragma once
/* The bus's command line (minibus, also installed as ubus):
 *   minibus [-s socket] [-t seconds] [-v] call <path> <method> [<json>]
 *                                          list [<path>]
 *                                          listen [<event>...]
 *                                          subscribe <path>...
 *                                          send <event> [<json>]
 *                                          wait_for <path>...
 * JSON goes in through json-c; replies come out as compact JSON in message
 * order, repeated names kept. The exit status is the bus status. */

#ifdef __cplusplus
extern "C" {
#endif

int minibus_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif
