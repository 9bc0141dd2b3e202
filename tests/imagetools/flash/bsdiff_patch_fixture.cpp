#include "bsdiff_patch_fixture.h"

namespace bsdifftest {

int64_t ReadNumber(const uint8_t* p)
{
    uint64_t magnitude = 0;
    for (int i = 7; i >= 0; --i)
        magnitude = magnitude << 8 | p[i];
    const bool negative = magnitude >> 63;
    magnitude &= ~(uint64_t(1) << 63);
    return negative ? -int64_t(magnitude) : int64_t(magnitude);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace bsdifftest
