// fuzz-lib: device_platform
// The configuration store's reader over arbitrary text. Text it accepts
// must write out as text that reads back to the same package, and writing
// that again must give the same bytes.
#include <cstdint>
#include <string>

#include "device/platform/uci.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static uci_context* ctx = [] {
        setenv("DEVICE_ROOT", "/nonexistent-fuzz-root", 1);
        return uci_alloc_context();
    }();
    std::string text(reinterpret_cast<const char*>(data), size);
    uci_package* p = nullptr;
    if (device::uci_parse_text(ctx, "fuzz", text, &p) != UCI_OK)
        return 0;
    std::string written = device::uci_export_text(p);
    device::uci_free_package(p);
    uci_package* again = nullptr;
    Check(device::uci_parse_text(ctx, "fuzz", written, &again) == UCI_OK);
    Check(device::uci_export_text(again) == written);
    device::uci_free_package(again);
    return 0;
}
