// fuzz-lib: download_linux
// Arbitrary bytes as a device's descriptors: the scan walk and the pipe
// search stay inside the data and report only plausible results.
#include "download/linux/usb_descriptors.h"

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool table = (SetOrvlinkUsbIdTable({{0x1a2b, 0x3c4d, -1}}), true);
    (void)table;
    // A copy of exactly the input, so that any read past it is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    const long length = static_cast<long>(size > 1024 ? 1024 : size);
    UsbDeviceDescriptorInfo info;
    if (ParseScanDescriptors(bytes.data(), length, info)) {
        Check(info.vendorId == 0x1a2b && info.productId == 0x3c4d);
        Check(info.acceptedInterfaces.size() <= 255);
    }
    int in = 0, out = 0, number = 0;
    if (GetPipeOfOrvlink(bytes.data(), length, &in, &out, &number)) {
        Check(in == -1 || (in & 0x80));
        Check(out == -1 || !(out & 0x80));
        Check(number >= 0 && number <= 255);
    }
    return 0;
}
