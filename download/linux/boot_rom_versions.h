#pragma once

#include <cstddef>
#include <cstdint>

// What a device's GetVersion answer is compared with to tell a boot loader
// from a boot ROM, one row per platform type. Shared by both download
// engines.
struct BootRomVersionEntry {
    int32_t platformType;
    const char* date;
    const char* processor;
    const char* version;
};

extern const BootRomVersionEntry kBootRomVersionTable[];
extern const size_t kBootRomVersionTableSize;
