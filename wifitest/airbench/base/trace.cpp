/*
 * Writes the text as given, adding no line end; AIRBENCH_TRACE may even be empty.
 */
#include "wifitest/airbench/base/trace.h"

#include <cstdio>
#include <cstdlib>

void AirbenchTrace(const std::string& text)
{
    if (std::getenv("AIRBENCH_TRACE") != nullptr)
        std::fputs(text.c_str(), stderr);
}
