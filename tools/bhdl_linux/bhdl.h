#pragma once

// bhdl_linux, the command-line downloader: options, the single-instance
// lock, the console progress of the engine's events, the bad-block and CRC
// files and the exit code. The engine is reached through `BhdlEngine`, so
// that the release program, the demo program and the tests each bring their
// own.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/linux/orv_protocol.h"
#include "download/linux/usb_descriptors.h"
#include "imagetools/imgprep/instance_param.h"

namespace bhdl {

struct Options {
    std::string blfPath;
    std::string uploadCfgPath;
    bool download = false;
    bool upload = false;
    bool timeoutSet = false;
    int32_t timeoutSeconds = 0;
};

// Decimal digits from the start of the text; reading stops at the first
// non-digit and no digits give 0. Saturates instead of overflowing.
int32_t ReadSeconds(const char* text);

// Reads the options after the program name. False after printing the
// invalid-option line (an unknown letter, nothing after "-", or -D, -U or
// -T with no argument after it).
bool ParseOptions(int argc, const char* const* argv, Options& options);

enum class LockResult { Held, Busy, Failed };
// Opens `path` (created with mode 0644, never through a symbolic link) and
// takes a write lock on the whole file without waiting. Held: `fd` stays
// open for the rest of the process. Busy: another open of the file holds
// it. Failed: `error` tells why.
LockResult TakeInstanceLock(const std::string& path, int& fd, std::string& error);

// One event of the engine, as the console reads it.
struct Event {
    int32_t kind = 0;
    int32_t percentage = 0;
    const char* message = "";
    const char* name = "";
    const BadBlockReport* badBlocks = nullptr;
    const ImageCrcReport* crcs = nullptr;
};

// "crcs.txt": the CRC words of the report, "0x%08x" each, joined by "-",
// no line end; at most the report's 32 pairs.
std::string CrcFileText(const ImageCrcReport& report);
// "bbcs.txt": bad blocks divided by all blocks, "%f" form; 0 blocks give 0.
std::string BadBlockFileText(const BadBlockReport& report);

// The engine as the program uses it.
struct BhdlEngine {
    // Runs after the options were read and before the preparation; false
    // ends the program with 1 (it prints its own line). A notice it gives
    // is printed as the last of the start-up lines, where it is seen.
    std::function<bool(std::string& notice)> setup;
    std::function<bool(InstanceParam*)> initialize;
    std::function<bool()> terminate;
    // The engine's callback; it passes each record to Notify.
    NotificationCallback callback = nullptr;
};

// The console's handling of one event (the engine serialises the calls).
void Notify(const Event& event);

// The whole program: returns the exit status (-1 when the options name
// neither a download nor an upload).
int Run(int argc, const char* const* argv, const BhdlEngine& engine);

}  // namespace bhdl
