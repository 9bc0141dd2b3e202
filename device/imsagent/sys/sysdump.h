#pragma once
/* Inside the layer: the common walk of the three dump printers. */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "device/imsagent/sys/sysapi.h"

struct SysDump {
    uint32_t flags;
    bool toCaller;
    bool continuous;
    SysDebugLogBuf *out;
    uint32_t count;
    uint64_t printed;
    uint32_t chunks;
};

SysDebugLogBuf *SysDumpGlobalBuf();
/* Checks the level, takes the debug mutex (unless writing into a caller's
 * buffer) and writes the header; false when nothing is to be dumped. */
bool SysDumpBegin(SysDump *dump, uint32_t flags, uint32_t total, const char *format, va_list *args);
void SysDumpChunk(SysDump *dump, const uint8_t *data, size_t length, bool lastChunk);
/* The end marker, the flush and the release of the mutex. */
void SysDumpEnd(SysDump *dump, int ioResult);
