#include "device/imsagent/sys/sysmod.h"

extern "C" {

SysRet SysModule_Initialize(void)
{
    return SYS_RET_OK;
}

SysRet SysModule_Shutdown(void)
{
    return SYS_RET_OK;
}

void SysModule_InitObject(SysObjBase *object, int type)
{
    object->pLink = nullptr;
    object->Type = type;
    object->pOwner = nullptr;
}

const char *SysModule_GetName(SysModuleInfo *module)
{
    return module ? module->Name : nullptr;
}

}  // extern "C"
