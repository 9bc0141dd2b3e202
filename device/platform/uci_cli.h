#pragma once
/* The configuration store's command line: get, show and set (set writes at
 * once). Exit status 0, or 1 with one line on standard error. */

#ifdef __cplusplus
extern "C" {
#endif

int uci_cli_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif
