#pragma once
/* The flash library's log lines. nvm and sealtool log through the device
 * log service: the route is asked first, route 1 takes form 0 and route 2
 * form 1 with one more line end, any other route logs nothing. The extra
 * line end is added here once, so every format is written a single time. */

#include "device/platform/log.h"

#define FLASH_LOG(prio, fmt, ...)                                              \
    do {                                                                       \
        switch (__android_log_option()) {                                      \
        case 1:                                                                \
            eeh_log(0, (prio), fmt __VA_OPT__(, ) __VA_ARGS__);                \
            break;                                                             \
        case 2:                                                                \
            eeh_log(1, (prio), fmt "\n" __VA_OPT__(, ) __VA_ARGS__);           \
            break;                                                             \
        default:                                                               \
            break;                                                             \
        }                                                                      \
    } while (0)

#define FLASH_LOGE(fmt, ...) FLASH_LOG(DEVICE_LOG_ERROR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define FLASH_LOGW(fmt, ...) FLASH_LOG(DEVICE_LOG_WARNING, fmt __VA_OPT__(, ) __VA_ARGS__)
#define FLASH_LOGI(fmt, ...) FLASH_LOG(DEVICE_LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)
#define FLASH_LOGD(fmt, ...) FLASH_LOG(DEVICE_LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)
