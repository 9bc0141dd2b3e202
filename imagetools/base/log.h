#pragma once

// The library's log. Both functions print one printf-style message on
// standard output as a line of its own: a message that does not end with a
// line end (or a carriage return, for a progress line) gets one. Callers
// use PrintErrorLog for failure texts. Outside input is only ever passed
// as an argument.
int PrintLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int PrintErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A desktop program that keeps its own log (Burnhold) takes the library's
// lines instead of standard output: each message is formatted, cut at 1023
// bytes like every library message, and handed over as finished text,
// which the receiver must treat as data, never as a format. May be called
// from any thread; null restores standard output.
using LibraryLogSink = void (*)(const char* text);
void SetLibraryLogSink(LibraryLogSink sink);

// While one lives, the library's lines of the thread that made it are not
// printed. For a step run only to learn something (the files a BLF names)
// before the real step, which prints the same lines again, failures
// included.
class ScopedLogSilence {
public:
    // True while the calling thread is silenced: the library's few direct
    // console lines (the BLF reader's progress) keep quiet too.
    static bool Active();
    ScopedLogSilence();
    ~ScopedLogSilence();
    ScopedLogSilence(const ScopedLogSilence&) = delete;
    ScopedLogSilence& operator=(const ScopedLogSilence&) = delete;
};
