#pragma once

// Small helpers shared by the engine's source files: image ids, thread
// kinds and the device log.

#include "download/linux/download_engine.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace engine_detail {

constexpr uint32_t kTimh = 0x54494D48;
constexpr uint32_t kDkbi = 0x444B4249;
constexpr uint32_t kObmi = 0x4F424D49;
constexpr uint32_t kQsmi = 0x51534D49;
constexpr uint32_t kTzii = 0x545A4949;
constexpr uint32_t kPart = 0x50415254;
constexpr uint32_t kFbfd = 0x46424644;
constexpr size_t kTimHeaderSize = 56;
constexpr size_t kScanCapacity = 64;
// The pause between two polls that brought nothing yet.
constexpr uint64_t kNothingYetPauseMs = 10;
// Thread kinds, counted apart; a thread asking a device what it runs is
// counted as kThreadQuestion until it knows.
enum { kThreadBootRom = 0, kThreadBootLoader = 1, kThreadUpload = 2, kThreadQuestion = 3, kThreadKinds = 4 };

inline void LogTo(FILE* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void LogTo(FILE* log, const char* format, ...) {
    if (!log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
}

inline void Flush(FILE* log) {
    if (log) std::fflush(log);
}

inline uint32_t Percent(uint64_t part, uint64_t whole) { return whole == 0 ? 100 : uint32_t(part * 100 / whole); }

inline uint32_t Le32(const uint8_t* p) { return OrvGetLe32(p); }

// A message line for the program and the device log at once.
inline void Status(CDownloadEngine& engine, DeviceContext& device, const std::string& text, const char* tail) {
    device.message = text;
    device.kind = kNotifyMessage;
    engine.Report(device);
    LogTo(device.log, "%s%s", text.c_str(), tail);
}

}  // namespace engine_detail
