#pragma once
// The library's own log lines: log service and kernel log, with process
// name, function and source line.

#include "device/helm/helm.h"

namespace helm {
constexpr int kRetries = 5;
constexpr int kPrioInfo = 4;
constexpr int kPrioError = 6;
}  // namespace helm

#define HL_INFO(fmt, ...)                                                                                  \
    hl_log(3, helm::kPrioInfo, nullptr, "[%s:%s:%d INFO] " fmt "\n\r\n", hl_get_local_tag(), __func__, __LINE__, \
           ##__VA_ARGS__)
#define HL_ERROR(fmt, ...)                                                                                   \
    hl_log(3, helm::kPrioError, nullptr, "[%s:%s:%d ERROR] " fmt "\n\r\n", hl_get_local_tag(), __func__, __LINE__, \
           ##__VA_ARGS__)
