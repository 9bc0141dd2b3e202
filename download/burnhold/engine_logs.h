#pragma once

#include "download/linux/clock.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace burnhold_engine {

// The engine's text logs (BHD.log and one log per USB port) are UTF-8 with
// CRLF line ends: every "\n" of a line becomes "\r\n" on the way out.

// Writes text as data (never as a format).
void LogText(FILE* log, const std::string& text);
// Formats, then writes as LogText does.
void LogF(FILE* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);
void FlushLog(FILE* log);

// "%d-%d-%d %d:%d:%d" of the local time: year, month, day, hour, minute,
// second, no padding.
std::string FormatLogTime(Clock& clock);
// "%Y-%m-%d" of a time value's local date; empty when it cannot be
// converted.
std::string FormatDateText(std::time_t time);
// "hh_mm_ss_mmm" of the local time of a calendar time in milliseconds,
// 24-hour hours.
std::string FormatFailureTime(int64_t wallMs);

// The port name as it may appear in a file name: every character outside
// [A-Za-z0-9#&()_.-] becomes '_', and a name of only dots gets a leading
// '_', so a port name never leaves the log folder.
std::string PortFileName(const std::string& portName);
// <folder>/<port>.log and <folder>/<date>-<time>_<port>_failed.log.
std::string PortLogPath(const std::string& folder, const std::string& portName);
std::string FailedLogPath(const std::string& folder, const std::string& portName, int64_t wallMs);
// Renames the port log (when it exists) to its failure name. An existing
// file of that name is kept: the port log then stays where it is.
void RenameFailedLog(const std::string& folder, const std::string& portName, Clock& clock);

// The header values: the system's name ("PRETTY_NAME" of os-release, else
// its "NAME", else "Unknown system") and "x64" on a 64-bit build, else
// "x86".
void GetOsNameAndArchitecture(const std::string& osReleasePath, std::string& name, std::string& architecture);

}  // namespace burnhold_engine
