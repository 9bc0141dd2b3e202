// Trace lines of the program: to standard error when AIRBENCH_TRACE is set,
// nowhere otherwise (the debugger channel of the test stations).
#pragma once

#include <string>

void AirbenchTrace(const std::string& text);
