#include "imagetools/flash/bz2_stream_writer.h"

#include "bsdiff_patch_fixture.h"
#include "support/test_support.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bz2_stream_writer_test {

using bsdifftest::Bytes;

// Runs of 1 to 600 equal bytes (bzip2 codes runs of 4 to 255 in 5 bytes),
// enough of them to fill several blocks, so that block ends fall inside
// runs of every length.
Bytes Runs(size_t size, uint32_t seed)
{
    const Bytes pick = it::RandomBytes(size / 4 + 16, seed);
    Bytes out;
    for (size_t i = 0; out.size() < size; i = (i + 3) % (pick.size() - 3)) {
        const size_t len = 1 + (size_t(pick[i]) << 8 | pick[i + 1]) % 600;
        out.insert(out.end(), std::min(len, size - out.size()), uint8_t(pick[i + 2] % 5));
    }
    return out;
}

// Cut where bzip2 cuts, compressed block by block on any number of
// threads and joined: the bytes of compressing it all in one call.
TEST(Bz2StreamWriter, SameBytesAsOneCallWhateverTheBlocksAndThreads)
{
    const Bytes text = [] {
        std::string s;
        for (int i = 0; s.size() < 300000; ++i)
            s += "record " + std::to_string(i % 113) + "\n";
        return Bytes(s.begin(), s.end());
    }();
    struct Case {
        const char* name;
        Bytes data;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"four equal bytes", Bytes(4, 7)},
        {"text", text},
        {"random, several blocks", it::RandomBytes(size_t(5) << 19, 1)},
        {"runs across block ends", Runs(size_t(6) << 20, 2)},
        {"runs, another draw", Runs(size_t(3) << 20, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = bsdifftest::Bzip(c.data.data(), c.data.size());
        ASSERT_FALSE(expected.empty());
        for (const unsigned workers : {0u, 1u, 3u}) {
            SCOPED_TRACE(workers);
            CBz2BlockPool pool(workers);
            CBz2StreamWriter writer(pool);
            // Uneven pieces: the cut must not depend on them.
            size_t at = 0;
            for (size_t piece = 1; at < c.data.size(); piece = piece * 7 % 100003 + 1) {
                const size_t n = std::min(piece, c.data.size() - at);
                writer.Append(c.data.data() + at, n);
                at += n;
            }
            ASSERT_EQ(writer.Finish(), 0);
            EXPECT_TRUE(writer.Output() == expected) << writer.Output().size() << " vs " << expected.size();
        }
    }
}

}  // namespace bz2_stream_writer_test
