#pragma once
// ringdump: copies the 128 KiB trace buffer of the driver behind
// "/dev/mipsram" into "ap_mipsram.bin" under a given folder prefix.

namespace ringdump {

inline constexpr unsigned long kBufferSize = 0x20000;

int run(int argc, const char* const argv[]);

}  // namespace ringdump
