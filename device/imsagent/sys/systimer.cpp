#include "device/imsagent/sys/systimer.h"

extern "C" {

SysRet SysTimer_Initialize(void)
{
    return SYS_RET_OK;
}

SysRet SysTimer_Shutdown(void)
{
    return SYS_RET_OK;
}

}  // extern "C"
