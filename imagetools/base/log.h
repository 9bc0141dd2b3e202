#pragma once

// The library's log. Both functions print one printf-style message on
// standard output and add no line end; callers use PrintErrorLog for
// failure texts. Outside input is only ever passed as an argument.
int PrintLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int PrintErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
