#pragma once
/* Serial lines as objects of the module layer. A UART registered with an
 * owner module is non-blocking and served on the owner's thread: buffers
 * queue on its receive and send contexts and come back as completion
 * messages; optional end-of-data timers close a receive buffer after a
 * pause in the data and give up on a send buffer the line does not take.
 * An unregistered UART is blocking and its calls complete at once, the
 * pause then measured by the terminal itself (VMIN/VTIME). */
#include <stdint.h>
#include <termios.h>

#include "device/imsagent/sys/sysio.h"
#include "device/imsagent/sys/sysmod.h"
#include "device/imsagent/sys/sysqueue.h"
#include "device/imsagent/sys/systimer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SysUartParams {
    /* A terminal speed constant (B9600, B115200, ...), input and output. */
    int32_t Baud;
    /* 7 or 8; any other value gives 5. */
    int32_t DataBits;
    /* 1 even, 2 odd, other none. */
    int32_t Parity;
    /* 2 gives two, other one. */
    int32_t StopBits;
    /* 1 RTS/CTS, other none. */
    int32_t FlowControl;
} SysUartParams;

/* Milliseconds; 0 none, -1 waiting without limit. */
typedef struct SysUartEofParams {
    int32_t RecvTime;
    int32_t SendTime;
} SysUartEofParams;

enum { SYS_UART_RECV_TIMER = 1, SYS_UART_SEND_TIMER = 2 };
enum { SYS_UART_MODE_NONE = 0, SYS_UART_MODE_MSG_START = 1, SYS_UART_MODE_IN_MSG = 2 };

typedef struct SysUart {
    SysObjBase ObjBase;
    SysUartEofParams EofParams;
    void *UserData;
    SysIoEvtInfo EvtInfo;
    SysIo RecvIo;
    /* Set while a new message may start: after attaching, cancelling and
     * each end of a message; cleared when data arrives. */
    uint8_t bRecvIdle;
    /* The blocking-read setting in force (SYS_UART_MODE_*). */
    uint8_t TimeoutMode;
    SysTimer RecvTimer;
    SysIo SendIo;
    SysTimer SendTimer;
    uint8_t TimerFlags;
} SysUart;

SysRet SysUart_Open(const char *path, const SysUartParams *params, SysModuleInfo *owner, void *userData,
                    SysUart *uart);
SysRet SysUart_Attach(int fd, const SysUartParams *params, SysModuleInfo *owner, void *userData, SysUart *uart);
SysRet SysUart_SetEofParams(SysUart *uart, const SysUartEofParams *params);
SysRet SysUart_Send(SysUart *uart, SysBuf *buffer);
SysRet SysUart_Recv(SysUart *uart, SysBuf *buffer);
SysRet SysUart_CancelIo(SysUart *uart, uint32_t directionMask);
SysRet SysUart_Reset(SysUart *uart, uint32_t directionMask);
SysRet SysUart_Detach(SysUart *uart);
SysRet SysUart_Close(SysUart *uart);
const SysIoIntf *SysUart_GetIoInterface(void);
SysRet SysUart_HandleSysMessage(int id, void *param, uint32_t size);

/* Object table entry: the owner's loop hands over one ready event set. */
SysRet SysUart_SendMessage(SysWaitResult *ready);

/* The terminal calls the UART makes. A pseudo-terminal keeps 8 data bits
 * and no parity whatever it is asked, so a test that wants to see what a
 * real line is asked for puts its own calls here; null restores the C
 * library's. */
typedef struct SysUartTermOps {
    int (*GetAttr)(int fd, struct termios *settings);
    int (*SetAttr)(int fd, int when, const struct termios *settings);
    int (*Flush)(int fd, int queues);
} SysUartTermOps;
void SysUart_SetTermOps(const SysUartTermOps *ops);

#ifdef __cplusplus
}
#endif
