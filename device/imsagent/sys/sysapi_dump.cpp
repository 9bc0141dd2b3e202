/* The hexadecimal dump printers of the debug log. */
#include <string.h>

#include "device/imsagent/sys/sysapi.h"
#include "device/imsagent/sys/sysdump.h"

namespace {

// Takes the format's arguments as a plain list and hands them to sys_vprintf_buf, so the same code
// fills the shared log buffer or a caller's.
void put(SysDebugLogBuf *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void put(SysDebugLogBuf *out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    sys_vprintf_buf(out, format, args);
    va_end(args);
}

}  // namespace

// Decides whether the dump is wanted, picks its output and prints the heading. When it returns
// true for the shared log, g_SysDebug_Mutex is held and stays held until SysDumpEnd, so the caller
// must go on to that call. The arguments come by pointer because the leading ones are taken off
// here and the format reads the rest.
bool SysDumpBegin(SysDump *dump, uint32_t flags, uint32_t total, const char *format, va_list *args)
{
    dump->flags = flags;
    if ((flags & 0xF) < static_cast<uint32_t>(g_sysDebug_LogLevel & 0xF))
        return false;
    dump->toCaller = (flags & 0x10000) != 0;
    dump->out = nullptr;
    // The extra arguments have a fixed order: the buffer for 0x10000, then one pointer-sized value
    // for 0x20000 that is skipped, then those of the format.
    if (dump->toCaller)
        dump->out = va_arg(*args, SysDebugLogBuf *);
    if (flags & 0x20000)
        (void)va_arg(*args, uintptr_t);
    uint32_t mode = flags & 0x30;
    if (mode == 0)
        mode = static_cast<uint32_t>(g_sysDebug_LogLevel) & 0x30;
    dump->continuous = mode == 0x20;
    dump->count = 0;
    dump->printed = 0;
    dump->chunks = 0;
    if (!dump->toCaller) {
        pthread_mutex_lock(&g_SysDebug_Mutex);
        SysDebugLogBuf *global = SysDumpGlobalBuf();
        dump->out = global;
    }
    if (!dump->out) {
        dump->toCaller = false;
        return false;
    }
    if (!(flags & 0x8) && format) {
        sys_vprintf_buf(dump->out, format, *args);
        if (!(flags & 0x80))
            put(dump->out, " (%d bytes)", static_cast<int>(total));
    }
    return true;
}

// Chunks of 10 and 3 bytes give rows of 8 and 2, an arrow and a new row of 3; in continuous mode
// the count runs on and gives rows of 8 and 5.
void SysDumpChunk(SysDump *dump, const uint8_t *data, size_t length, bool lastChunk)
{
    if (dump->chunks > 0 && !dump->continuous && !(lastChunk && length == 0))
        put(dump->out, " -->");
    if (!dump->continuous)
        dump->count = 0;
    for (size_t i = 0; i < length; ++i) {
        put(dump->out, dump->count % 8 == 0 ? "\n %02x" : " %02x", data[i]);
        ++dump->count;
        ++dump->printed;
    }
    ++dump->chunks;
}

void SysDumpEnd(SysDump *dump, int ioResult)
{
    if (dump->printed == 0)
        put(dump->out, "\n");
    uint32_t flags = dump->flags;
    // One ending is printed at most: a result other than SYS_EMSGSIZE wins over the flag bits, and
    // 0xC00 wins over 0x300.
    if (ioResult != 0 && ioResult != SYS_EMSGSIZE)
        put(dump->out, " ERR: %d", ioResult);
    else if ((flags & 0xC00) == 0xC00)
        put(dump->out, " ++");
    else if ((flags & 0x300) == 0x300)
        put(dump->out, " -->");
    else if ((flags & 0x300) == 0x200)
        put(dump->out, " <EOF>");
    if (!dump->toCaller) {
        sys_printnl(static_cast<int>(flags & 0xF));
        pthread_mutex_unlock(&g_SysDebug_Mutex);
    }
}

extern "C" {

void SysDebug_DumpBytes_Print(uint32_t flags, const void *data, int size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    SysDump dump;
    uint32_t total = size > 0 && data ? static_cast<uint32_t>(size) : 0;
    if (SysDumpBegin(&dump, flags, total, format, &args)) {
        SysDumpChunk(&dump, static_cast<const uint8_t *>(data), total, true);
        SysDumpEnd(&dump, 0);
    }
    va_end(args);
}

void SysDebug_DumpVector_Print(uint32_t flags, const SysChunk *chunks, int chunkCount, const char *format, ...)
{
    uint64_t total = 0;
    int count = chunkCount;
    if (chunkCount < 0) {
        // Widening before the negation keeps the smallest int from overflowing.
        total = static_cast<uint64_t>(-static_cast<int64_t>(chunkCount));
    } else if (chunks) {
        for (int i = 0; i < chunkCount; ++i)
            total += chunks[i].Length;
    }
    if (!chunks)
        count = 0, total = 0;
    va_list args;
    va_start(args, format);
    SysDump dump;
    if (SysDumpBegin(&dump, flags, static_cast<uint32_t>(total), format, &args)) {
        if (chunkCount >= 0) {
            for (int i = 0; i < count; ++i)
                SysDumpChunk(&dump, static_cast<const uint8_t *>(chunks[i].pAddr), chunks[i].Length,
                             i == count - 1);
        } else {
            // A negative count gives the total: chunks are read until that
            // many bytes are printed.
            uint64_t left = total;
            for (int i = 0; left > 0; ++i) {
                // The final chunk is cut to what is left: a count of -10 over chunks of 8 and 8
                // prints 8 and then 2 bytes.
                size_t take = chunks[i].Length < left ? chunks[i].Length : static_cast<size_t>(left);
                left -= take;
                SysDumpChunk(&dump, static_cast<const uint8_t *>(chunks[i].pAddr), take, left == 0);
            }
        }
        SysDumpEnd(&dump, 0);
    }
    va_end(args);
}

}  // extern "C"
