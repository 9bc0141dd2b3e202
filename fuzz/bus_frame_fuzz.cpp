// fuzz-lib: device_platform
// The bus's frame reader over an arbitrary byte stream, fed in two pieces
// as a socket might deliver it. Every frame it hands out holds a checked
// message whose fields can be read.
#include <cstdint>

#include "device/platform/bus_wire.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace device::bus;
    FrameReader reader;
    size_t cut = size ? data[0] % (size + 1) : 0;
    reader.append(data, cut);
    int frames = 0;
    for (int round = 0; round < 2; ++round) {
        while (auto frame = reader.next()) {
            Check(frame->size() + kHeaderSize <= kMaxFrame);
            Check(blob_check_attrs(frame->data(), frame->size()));
            Fields f = parseFields(*frame);
            if (f.objpath)
                Check(blobmsg_get_string(f.objpath) != nullptr);
            ++frames;
        }
        if (round == 0)
            reader.append(data + cut, size - cut);
    }
    Check(frames <= static_cast<int>(size / kHeaderSize) + 1);
    return 0;
}
