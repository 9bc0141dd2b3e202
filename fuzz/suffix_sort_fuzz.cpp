// fuzz-lib: imagetools_flash
// Arbitrary bytes as a text to sort: the packed induced sort, in 3- and
// 4-byte entries, gives divsufsort's order. The first byte picks a
// repetition count, so short inputs also reach long periodic texts (deep
// recursion, long LMS substrings).
#include "imagetools/flash/suffix_sort.h"

#include <divsufsort.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t repeat = 1 + data[0] % 16;
    std::vector<uint8_t> text;
    for (size_t r = 0; r < repeat; ++r)
        text.insert(text.end(), data + 1, data + size);
    if (text.size() > (size_t(1) << 20))
        return 0;
    const uint32_t n = uint32_t(text.size());
    std::vector<saidx_t> expected(n + 1);
    if (n > 0)
        Check(divsufsort(text.data(), expected.data(), saidx_t(n)) == 0);
    for (int width : {3, 4}) {
        std::vector<uint8_t> out(bsdiff::PackedSuffixArrayBytes(n, width));
        bsdiff::SortSuffixesPacked(text.data(), n, out.data(), width);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t v = 0;
            std::memcpy(&v, out.data() + size_t(i) * size_t(width), size_t(width));
            Check(v == uint32_t(expected[i]));
        }
    }
    return 0;
}
