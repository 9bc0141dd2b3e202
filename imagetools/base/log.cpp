/*
 * Formats the library's messages and sends each one to standard output or, once a sink is
 * installed, to that sink as finished text. PrintLog and PrintErrorLog both go through Emit, which
 * consults a sink shared by the whole process and a silence count of its own thread.
 */
#include "imagetools/base/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

std::atomic<LibraryLogSink> g_sink{nullptr};
// A count and not a flag, so nested ScopedLogSilence objects keep the thread silent until the
// outermost one goes.
thread_local int t_silence = 0;

constexpr size_t kMaxMessage = 1023;

int Emit(const char* format, va_list args)
{
    if (t_silence > 0)
        return 0;
    const LibraryLogSink sink = g_sink.load();
    if (sink == nullptr) {
        // Every message is a line of its own: one without a line end would
        // run into the program's next line ("... failed.GetBlfInfo failed.").
        va_list copy;
        // Measuring uses up a va_list, so it works on a copy and args stays good for the second
        // pass.
        va_copy(copy, args);
        const int size = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (size <= 0)
            return size;
        std::string text(static_cast<size_t>(size) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.pop_back();
        if (text.back() != '\n' && text.back() != '\r')
            text += '\n';
        std::fputs(text.c_str(), stdout);
        return static_cast<int>(text.size());
    }
    char text[kMaxMessage + 1];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0)
        return n;
    sink(text);
    // vsnprintf returns the uncut length: a 3000-byte message gives 1023 here, the bytes the sink
    // received.
    return n < static_cast<int>(kMaxMessage) ? n : static_cast<int>(kMaxMessage);
}

}  // namespace

ScopedLogSilence::ScopedLogSilence()
{
    ++t_silence;
}

ScopedLogSilence::~ScopedLogSilence()
{
    --t_silence;
}

bool ScopedLogSilence::Active()
{
    return t_silence > 0;
}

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
