#include "device/imsagent/sys/sysevent.h"

extern "C" {

SysRet SysEvent_Initialize(void)
{
    return SYS_RET_OK;
}

SysRet SysEvent_Shutdown(void)
{
    return SYS_RET_OK;
}

}  // extern "C"
