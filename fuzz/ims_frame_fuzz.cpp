// fuzz-lib: imsagent_ims
// The IMS daemon's frames as the requestor reads them, over an arbitrary
// byte stream: each frame's header, then its payload placed as the chunks
// of a response to a request whose outputs the input's first byte picks.
// Every chunk placed lies inside the payload and has its fixed length.
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/imsagent/sysservice.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Outputs: the result word, then up to three of fixed 1, 24, 33 or any size.
    static const size_t kSizes[4] = {1, 24, 33, 0};
    std::vector<SysChunk> out = {{nullptr, 4}};
    for (int i = 0; i < (data[0] & 3); ++i)
        out.push_back({nullptr, kSizes[(data[0] >> (2 + 2 * i)) & 3]});
    size_t pos = 1;
    while (pos + 8 <= size) {
        uint32_t need = 0;
        if (SysService_CheckFrameHeader(data + pos, &need) != 0)
            break;
        Check(need >= 12 && need <= SYS_SERVICE_FRAME_MAX + 4);
        if (pos + need > size)
            break;
        if (need < 12)
            break;
        const uint8_t* payload = data + pos + 12;
        uint32_t length = need - 12;
        uint32_t offsets[4], lengths[4];
        if (SysService_PlaceResponseChunks(payload, length, out.data(), static_cast<uint32_t>(out.size()), offsets,
                                           lengths) == 0) {
            for (size_t i = 0; i < out.size(); ++i) {
                Check(uint64_t{offsets[i]} + lengths[i] <= length);
                Check(out[i].Length == 0 || out[i].Length == lengths[i]);
                Check(offsets[i] % 4 == 0);
            }
        }
        pos += need;
    }
    return 0;
}
