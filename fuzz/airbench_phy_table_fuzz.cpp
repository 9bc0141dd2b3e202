// fuzz-lib: airbench_gui airbenchapi_core
// Arbitrary PHY parameter tables through the reader: no crash, and every
// entry it hands on is 1-8 hex digits in both fields, so no other text can
// reach a device's command line.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "wifitest/airbench/phy_table.h"

namespace {

bool HexDigits(const std::string& text)
{
    if (text.empty() || text.size() > 8)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    size_t entries = 0;
    general::ReadPhyTable(in, [&](const general::PhyEntry& e) {
        Check(HexDigits(e.offset));
        Check(HexDigits(e.value));
        ++entries;
    });
    Check(entries <= size / 6 + 1);
    return 0;
}
