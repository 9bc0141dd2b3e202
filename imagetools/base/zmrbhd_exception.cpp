/*
 * Formats a printf-style message in a stack buffer, which the thrown exception copies into its own
 * string.
 */
#include "imagetools/base/zmrbhd_exception.h"

#include <cstdarg>
#include <cstdio>

void ThrowZmrbhd(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    throw CZMRBHDexception(buffer);
}
