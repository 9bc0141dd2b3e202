#include "imagetools/base/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

std::atomic<LibraryLogSink> g_sink{nullptr};

constexpr size_t kMaxMessage = 1023;

int Emit(const char* format, va_list args)
{
    const LibraryLogSink sink = g_sink.load();
    if (sink == nullptr)
        return std::vprintf(format, args);
    char text[kMaxMessage + 1];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0)
        return n;
    sink(text);
    return n < static_cast<int>(kMaxMessage) ? n : static_cast<int>(kMaxMessage);
}

}  // namespace

void SetLibraryLogSink(LibraryLogSink sink)
{
    g_sink.store(sink);
}

int PrintLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = Emit(format, args);
    va_end(args);
    return n;
}

int PrintErrorLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = Emit(format, args);
    va_end(args);
    return n;
}
