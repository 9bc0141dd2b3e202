// fuzz-lib: download_linux
// Arbitrary bytes as a hot-plug datagram: the parser either refuses it or
// gives a USB device node path and one of the known actions.
#include "download/linux/usb_descriptors.h"

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool table = (SetOrvlinkUsbIdTable({{0x1a2b, 0x3c4d, -1}}), true);
    (void)table;
    char path[256];
    std::memset(path, 0x55, sizeof(path));
    int length = -1;
    int action = -1;
    const int n = size > 65536 ? 65536 : static_cast<int>(size);
    if (!ParseUeventMessage(reinterpret_cast<const char*>(data), n, path, sizeof(path), &length, &action))
        return 0;
    static const std::regex node("/dev/bus/usb/[0-9]{3}/[0-9]{3}");
    Check(length >= 0 && length < 256 && path[length] == '\0');
    Check(std::regex_match(std::string(path), node));
    Check(action >= kUeventRemove && action <= kUeventOther);
    return 0;
}
