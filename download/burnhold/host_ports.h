#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace burnhold_engine {

// Where the engine's message boxes go. The host shows them without making
// the engine wait: an engine thread that waited for a box to close could
// hold up TerminateBL, which waits for that thread.
class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    virtual void ShowMessage(const std::string& text, const std::string& title) = 0;
};

// The 600-byte UE record handed to the host's UE check: 80 bytes of UE
// data, then the device's port name as 260 16-bit characters.
struct UeRecord {
    uint8_t bytes[600];
};

// Optional checks the host program may offer. Empty: no check, the engine
// compares the preamble itself and shows no UE information.
struct HostHooks {
    // The preamble reply's data, one character per byte; true accepts.
    std::function<bool(const std::string& data)> ComparePreambleData;
    // True accepts the device.
    std::function<bool(const UeRecord& record)> VerifyUEInfoFun;
};

}  // namespace burnhold_engine
