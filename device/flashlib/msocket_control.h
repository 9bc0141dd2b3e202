#pragma once
/* One driver request to the CP channel driver: opens "/dev/msocket"
 * write-only, issues the request and closes the node. Requests whose size
 * field says 4 (0x4004D106) get a pointer to the 32-bit argument, the
 * others (0xD101, 0xD102, 0xD104, 0xD105) the argument itself. Returns the
 * request's result, or the negative descriptor when the node cannot be
 * opened. */

#ifdef __cplusplus
extern "C" {
#endif

int MsocketControl(unsigned long request, unsigned long argument);

#ifdef __cplusplus
}
#endif
