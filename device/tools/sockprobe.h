#pragma once
// sockprobe: plays the IMS stack's side towards the server on the local
// socket "/tmp/ims.socket": sends a test message and a registration
// indication, or reads the server's messages for ever, answering
// de-registration requests, and prints every message in hexadecimal.
//
// Frames: a 4-byte big-endian length, then the message. Message words are
// little-endian: source id, message id, length - 12, handle, kind (byte),
// primitive id (16 bits at 18), request handle, 0, primitive data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sockprobe {

inline constexpr uint32_t kSourceId = 10;
inline constexpr uint32_t kDeregistrationId = 4;
inline constexpr uint32_t kIndicationId = 5;
inline constexpr uint32_t kIndicationRequestId = 4100;
inline constexpr size_t kReceiveBuffer = 1024;
inline constexpr size_t kTestFrameLength = 500;

struct Options {
    bool usage = false;
    bool read = false;
    bool write = false;
    int times = 0;
    // An option that is none of these: printed without its first character.
    bool invalid = false;
    std::string invalidText;
};
Options parseOptions(int argc, const char* const argv[]);

// The confirm that answers a received de-registration request (message id
// 4); the request's missing bytes count as zero.
std::vector<uint8_t> confirmFor(const uint8_t* request, size_t size);
std::vector<uint8_t> registrationIndication();
// The built-in test message in its 500-byte frame body.
std::vector<uint8_t> testMessage();

// The whole program: its exit status (-1 for failures).
int run(int argc, const char* const argv[]);

}  // namespace sockprobe
