#pragma once

#include <cstddef>
#include <cstdint>

// What a device's GetVersion answer is compared with to tell a boot loader
// from a boot ROM, one row per platform type; and the TIM image record
// sizes the engines' TIM checks accept. Shared by both download engines.
struct BootRomVersionEntry {
    int32_t platformType;
    const char* date;
    const char* processor;
    const char* version;
};

extern const BootRomVersionEntry kBootRomVersionTable[];
extern const size_t kBootRomVersionTableSize;

// Bytes of one TIM image-info record by TIM version; 0 for an unknown one.
size_t TimImageInfoSize(uint32_t version);
