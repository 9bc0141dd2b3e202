#pragma once
/* nvm's start-up: the command line and the order in which the services
 * start. Returns only for an exit of the command line (usage: 0, errors:
 * -1); otherwise the process runs until a fatal error ends it. */

#ifdef __cplusplus
extern "C" {
#endif

int nvm_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif
