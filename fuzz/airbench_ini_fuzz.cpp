// fuzz-lib: airbench_base
// Arbitrary settings files through the private-profile reader: no crash, and
// a key found by name is found again in any letter case.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "wifitest/airbench/base/ini_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const PrivateProfile profile = PrivateProfile::FromText(text);
    for (const char* key : {"Mode", "MaxFlashTxPower", ""}) {
        const auto value = profile.GetString("General", key);
        const int number = profile.GetInt("General", key, 7);
        Check(value.has_value() == profile.GetString("GENERAL", key).has_value());
        Check(value.has_value() || number == 7);
    }
    return 0;
}
