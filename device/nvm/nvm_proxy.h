#pragma once
/* nvm's NVM proxy: the link to the communication processor on the message
 * channel of "/dev/msocket". It opens channel 2, runs the handshake, follows
 * the link going down and up, hands the CP's file requests to the file
 * server and sends its replies.
 *
 * Channel message, both directions: u32 channel (2 when nvm sends), u32
 * procedure id, u32 payload length, payload. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum NvmProcId {
    NVM_PROC_HANDSHAKE_REQUEST = 1,
    NVM_PROC_HANDSHAKE_RESPONSE = 2,
    NVM_PROC_FILE_REQUEST = 3,
    NVM_PROC_FILE_REPLY = 4,
    NVM_PROC_LINK_UP = 0xFFFD,
    NVM_PROC_LINK_DOWN = 0xFFFE,
};

struct NvmMsgHeader {
    uint32_t channel;
    uint32_t procId;
    uint32_t payloadLength;
};
#ifdef __cplusplus
static_assert(sizeof(NvmMsgHeader) == 12, "a channel message header is 12 bytes");
#endif

#define NVM_MSG_HEADER 12u
#define NVM_MSG_BUFFER 2048u
#define NVM_CP_CHANNEL 2u
/* Binds an msocket descriptor to its channel (the argument is the channel). */
#define NVM_MSOCKET_BIND 0xD201u

/* Sets up the proxy state and the file layer on `folder`, then starts the
 * link (Init): in AP-only mode only the file layer; else the channel is
 * opened (fatal when it cannot be) and the receive, handshake and
 * gain-calibration threads start. */
void NvmProxyStart(int apOnly, int asyncMode, const char *folder);

/* Opens "/dev/msocket" (11 tries, 300 ms apart) and binds it to the
 * channel; the descriptor, or a negative result. */
int MsocketOpen(int channel);

/* buffer: 12 bytes of room for the header, then the payload. Fills the
 * header and writes the message with one write; the write's result. */
long NVMSendMsgToCP(uint32_t procId, uint8_t *buffer, uint32_t payloadLength);

/* Stops the receive and handshake threads and closes the channel; for
 * tests, which make the receive thread's pending read return first (the
 * fake CP hangs up). */
void NvmProxyStop(void);

#ifdef __cplusplus
}
#endif
