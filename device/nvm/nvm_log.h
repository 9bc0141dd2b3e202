#pragma once
/* nvm's log lines: through the device log service like the flash library's
 * (route asked first; route 2 gets one more line end, added once there).
 * Kernel-log lines go through flashlib::kernelLog. */

#include "device/flashlib/flash_log.h"

#define NVM_LOGE(fmt, ...) FLASH_LOG(DEVICE_LOG_ERROR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define NVM_LOGP(fmt, ...) FLASH_LOG(DEVICE_LOG_PROGRESS, fmt __VA_OPT__(, ) __VA_ARGS__)
#define NVM_LOGD(fmt, ...) FLASH_LOG(DEVICE_LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)

