#include "imagetools/flash/suffix_sort.h"

#include "support/test_support.h"

#include <divsufsort.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace suffix_sort_test {

using Bytes = std::vector<uint8_t>;

// divsufsort, an independent sorter, gives the expected order.
::testing::AssertionResult SortsLikeDivsufsort(const Bytes& text, int width, unsigned threads = 0)
{
    const uint32_t n = uint32_t(text.size());
    Bytes out(bsdiff::PackedSuffixArrayBytes(n, width), 0xA5);
    bsdiff::SortSuffixesPacked(text.data(), n, out.data(), width, threads);
    std::vector<saidx_t> expected(n + 1);
    if (n > 0 && divsufsort(text.data(), expected.data(), saidx_t(n)) != 0)
        return ::testing::AssertionFailure() << "divsufsort failed";
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, out.data() + size_t(i) * size_t(width), size_t(width));
        if (v != uint32_t(expected[i]))
            return ::testing::AssertionFailure()
                   << "entry " << i << " is " << v << ", expected " << expected[i] << " (n " << n << ", width "
                   << width << ", threads " << threads << ")";
    }
    return ::testing::AssertionSuccess();
}

Bytes Periodic(size_t size, const Bytes& period)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = period[i % period.size()];
    return out;
}

Bytes Runs(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size)
        out.insert(out.end(), 1 + rng() % 300, uint8_t(rng()));
    out.resize(size);
    return out;
}

// Many small texts of few symbols: every shape of types, LMS substrings that
// repeat and recursion several levels deep.
TEST(SuffixSort, SmallTextsOfEveryKind)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        const size_t n = rng() % (round < 1500 ? 40 : 2000);
        const uint32_t alphabet = 1 + rng() % (round % 3 == 0 ? 2 : round % 3 == 1 ? 4 : 256);
        Bytes text(n);
        for (uint8_t& c : text)
            c = uint8_t(rng() % alphabet);
        if (round % 4 == 1 && n > 5) {  // periodic tail
            const size_t period = 1 + rng() % 5;
            for (size_t i = period; i < n; ++i)
                text[i] = text[i - period];
        }
        for (int width : {3, 4})
            ASSERT_TRUE(SortsLikeDivsufsort(text, width)) << "round " << round;
    }
}

// Texts large enough for the passes to run on several threads, including the
// shapes that make parts meet inside long runs or repeats; one thread, an odd
// number of parts and one part per core give the same order.
TEST(SuffixSort, LargeTextsCutIntoParts)
{
    struct Case {
        const char* name;
        Bytes text;
    };
    const std::vector<Case> cases = {
        {"random", it::RandomBytes(700000, 3)},
        {"two symbols", [] {
             Bytes b = it::RandomBytes(500000, 4);
             for (uint8_t& c : b)
                 c &= 1;
             return b;
         }()},
        {"period 3", Periodic(600001, {1, 2, 3})},
        {"period 5 with a break", [] {
             Bytes b = Periodic(900000, {9, 1, 9, 2, 9});
             b[450000] = 0;
             return b;
         }()},
        {"runs", Runs(800000, 5)},
        // Reduced texts long enough to be cut into parts, made of long runs
        // of one name that cross the parts' ends.
        {"period 2", Periodic(600000, {1, 2})},
        {"period 2 with breaks", [] {
             Bytes b = Periodic(700001, {4, 7});
             // A larger byte ends a run of S-type names, a smaller one a
             // run of L-type names.
             for (size_t at : {size_t(174999), size_t(525001)})
                 b[at] = 9;
             for (size_t at : {size_t(1), size_t(350002)})
                 b[at] = 3;
             return b;
         }()},
        {"zeros", Bytes(1 << 20, 0)},
        {"zeros then a byte", [] {
             Bytes b(1 << 20, 0);
             b.back() = 1;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(SortsLikeDivsufsort(c.text, 3));
        EXPECT_TRUE(SortsLikeDivsufsort(c.text, 4));
        EXPECT_TRUE(SortsLikeDivsufsort(c.text, 3, 1));
        EXPECT_TRUE(SortsLikeDivsufsort(c.text, 3, 3));
    }
}

// 2^24 bytes fill every 3-byte value with a position: the largest text the
// packed form takes, and the size of a large old image.
TEST(SuffixSort, LargestTextForThreeByteEntries)
{
    Bytes text = Runs(bsdiff::kMaxPacked3Text, 11);
    const Bytes noise = it::RandomBytes(1 << 22, 12);
    std::copy(noise.begin(), noise.end(), text.begin() + (1 << 23));
    EXPECT_TRUE(SortsLikeDivsufsort(text, 3));
}

}  // namespace suffix_sort_test
