#pragma once

// The library's log. Both functions print one printf-style message on
// standard output and add no line end; callers use PrintErrorLog for
// failure texts. Outside input is only ever passed as an argument.
int PrintLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int PrintErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A desktop program that keeps its own log (Burnhold) takes the library's
// lines instead of standard output: each message is formatted, cut at 1023
// bytes like every library message, and handed over as finished text,
// which the receiver must treat as data, never as a format. May be called
// from any thread; null restores standard output.
using LibraryLogSink = void (*)(const char* text);
void SetLibraryLogSink(LibraryLogSink sink);
