/*
 * Builds the text, time stamps and file names of the engine's logs and writes to a stdio stream
 * the caller has opened. Printf-style calls come down to FormatV, and output goes through LogText,
 * which makes the line ends CRLF. Failure names join a wall time to a cleaned port name. A null
 * stream is skipped.
 */
#include "download/burnhold/engine_logs.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace burnhold_engine {

void LogText(FILE* log, const std::string& text)
{
    if (!log)
        return;
    // Callers pass bare "\n" line ends; "a\nb" goes out as "a\r\nb" in one fwrite.
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    std::fwrite(out.data(), 1, out.size(), log);
}

// Measures first, then prints into a buffer of that size, so no text is cut. An empty result and a
// formatting error both give an empty string.
std::string FormatV(const char* format, va_list args)
{
    va_list copy;
    // The measuring call uses up the list it is given, so it gets a copy and args stays fresh for
    // the second call.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    // One byte more than the text, for the terminator vsnprintf writes; the returned string leaves
    // it out.
    std::vector<char> buffer(size_t(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), size_t(n));
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
}

void LogF(FILE* log, const char* format, ...)
{
    if (!log)
        return;
    va_list args;
    va_start(args, format);
    LogText(log, FormatV(format, args));
    va_end(args);
}

void FlushLog(FILE* log)
{
    if (log)
        std::fflush(log);
}

std::string FormatLogTime(Clock& clock)
{
    const std::time_t now = clock.WallTime();
    std::tm t{};
    if (!localtime_r(&now, &t))
        return {};
    return Format("%d-%d-%d %d:%d:%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string FormatDateText(std::time_t time)
{
    std::tm t{};
    if (!localtime_r(&time, &t))
        return {};
    char text[128];
    const size_t n = std::strftime(text, sizeof(text), "%Y-%m-%d", &t);
    return std::string(text, n);
}

std::string FormatFailureTime(int64_t wallMs)
{
    const std::time_t seconds = std::time_t(wallMs / 1000);
    std::tm t{};
    if (!localtime_r(&seconds, &t))
        return {};
    // The remainder gives the milliseconds: a wallMs ending in 5045 yields "045" as the last
    // field.
    return Format("%02d_%02d_%02d_%03d", t.tm_hour, t.tm_min, t.tm_sec, int(wallMs % 1000));
}

std::string PortFileName(const std::string& portName)
{
    std::string name;
    // Starts true, so an empty name also gets the '_'; ".." becomes "_..", while "a/b" becomes
    // "a_b".
    bool onlyDots = true;
    for (char c : portName) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '#' || c == '&' || c == '(' || c == ')' || c == '_' || c == '.' || c == '-';
        name += keep ? c : '_';
        onlyDots = onlyDots && c == '.';
    }
    if (onlyDots)
        name.insert(name.begin(), '_');
    return name;
}

std::string PortLogPath(const std::string& folder, const std::string& portName)
{
    return folder + "/" + PortFileName(portName) + ".log";
}

std::string FailedLogPath(const std::string& folder, const std::string& portName, int64_t wallMs)
{
    return folder + "/" + FormatDateText(std::time_t(wallMs / 1000)) + "-" + FormatFailureTime(wallMs) + "_" +
           PortFileName(portName) + "_failed.log";
}

void RenameFailedLog(const std::string& folder, const std::string& portName, Clock& clock)
{
    const std::string from = PortLogPath(folder, portName);
    // Both paths share one folder, so this is a plain rename within it.
    const std::string to = FailedLogPath(folder, portName, clock.WallTimeMs());
    // One try, as before; but never over an older failure log.
    renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

namespace {

std::string OsReleaseValue(const std::string& line, const std::string& key)
{
    // The "=" is part of the match at the line's start, so "NAME" does not match a PRETTY_NAME
    // line.
    if (line.compare(0, key.size() + 1, key + "=") != 0)
        return {};
    std::string value = line.substr(key.size() + 1);
    // Strips one matching pair of quotes; the size check keeps a lone quote from counting as both
    // ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

void GetOsNameAndArchitecture(const std::string& osReleasePath, std::string& name, std::string& architecture)
{
    architecture = sizeof(void*) == 8 ? "x64" : "x86";
    std::ifstream in(osReleasePath);
    std::string line, pretty, plain;
    while (std::getline(in, line)) {
        // The first non-empty value wins. A file that cannot be opened yields no lines, which
        // leads to the fallback name below.
        if (pretty.empty())
            pretty = OsReleaseValue(line, "PRETTY_NAME");
        if (plain.empty())
            plain = OsReleaseValue(line, "NAME");
    }
    name = !pretty.empty() ? pretty : !plain.empty() ? plain : "Unknown system";
}

}  // namespace burnhold_engine
