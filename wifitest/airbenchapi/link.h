// The connection record and the command core every export goes through.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

struct DUTContext {
    int sock = -1;
    sockaddr_in peer{};
    int32_t timeoutSetting = 10000;  // kept for UpdTimeout; nothing reads it
    std::recursive_mutex lock;       // held by each export from first line to return
};

namespace airbench {

// Longest command line: the line, the longest acknowledgement suffix (17)
// and a terminator fit the core's 4500-byte work buffer.
constexpr size_t kMaxCommandLine = 4482;

// Sends one command line as one datagram and waits for the one reply.
// Returns 0 on a link failure (refused line, send, wait or receive failed)
// and 1 otherwise; after a time-out `reply` is empty. A reply longer than
// replySize - 1 bytes is a receive failure that keeps its first
// replySize - 1 bytes. On a refused line or a failed send or wait, `reply`
// keeps what it held.
int32_t SendDUTCommand(DUTContext& ctx, std::string_view command, std::string& reply, size_t replySize);

// Writes one line to the trace channel (the debugger output of the system).
void Trace(std::string_view text);

// Pauses between command lines (through the sleep hook).
void PauseMs(int ms);

// Test log: the library-wide switch and path.
bool TestLogOn();
void SetTestLogSwitch(int32_t on);
void ChooseTestLogFile();
void AppendTestLog(std::string_view text);

}  // namespace airbench
