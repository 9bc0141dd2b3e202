/*
 * Tests the fragmented patch generator, which cuts the new image into pieces and patches each from
 * one old fragment or from nothing, along with bsdiffpatchRaw and lzma_write. MakeFragments writes
 * both images into a temporary folder, runs the generator and gathers its results and printed
 * text. Outside tools then judge the files: xz unpacks a fragment, ClassicFromRaw re-wraps it and
 * bspatch rebuilds the new data. Other tests pin the choice of source, the search window, the
 * failure results, and equal output under different thread counts.
 */
#include "imagetools/flash/bsdiff_patch_fragmented.h"

#include "bsdiff_patch_fixture.h"

#include "support/test_support.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bsdiff_patch_fragmented_test {

using bsdifftest::Bytes;
using bsdifftest::Bzip;
using bsdifftest::Concat;
using bsdifftest::ReadNumber;

// The inverse of ReadNumber: the magnitude goes out low byte first, then the sign lands in the top
// bit of the eighth byte, so -5 becomes 05 00 00 00 00 00 00 80.
void PutNumber(int64_t v, Bytes& out)
{
    uint64_t m = v < 0 ? uint64_t(-v) : uint64_t(v);
    for (int i = 0; i < 8; ++i, m >>= 8)
        out.push_back(uint8_t(m));
    if (v < 0)
        out.back() |= 0x80;
}

// The raw patch (its three blocks uncompressed) as a classic BSDIFF40 patch:
// the same header with each block compressed with bzip2, which bspatch reads.
Bytes ClassicFromRaw(const Bytes& raw, int64_t ctrlLen, int64_t diffLen, size_t newSize)
{
    // The raw header takes 40 bytes, because it also stores the old size at offset 32; the classic
    // one has 32 bytes and leaves that number out. So the control block starts at 40, the diff
    // block right after it, and the extra block takes the rest.
    const Bytes ctrl = Bzip(&raw[40], size_t(ctrlLen));
    const Bytes diff = Bzip(&raw[size_t(40 + ctrlLen)], size_t(diffLen));
    const size_t extraAt = size_t(40 + ctrlLen + diffLen);
    const Bytes extra = Bzip(raw.data() + extraAt, raw.size() - extraAt);
    Bytes classic = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};
    // The lengths stored are those of the compressed blocks, as bspatch uses them to find the diff
    // and extra blocks; the new size stays the uncompressed one.
    PutNumber(int64_t(ctrl.size()), classic);
    PutNumber(int64_t(diff.size()), classic);
    PutNumber(int64_t(newSize), classic);
    for (const Bytes* block : {&ctrl, &diff, &extra})
        classic.insert(classic.end(), block->begin(), block->end());
    return classic;
}

// Both ends are clamped, so a short last fragment or a start past the end gives fewer bytes or
// none: from 8 with length 5 in a 10-byte buffer yields 2 bytes.
Bytes Slice(const Bytes& data, size_t from, size_t len)
{
    from = std::min(from, data.size());
    return Bytes(data.begin() + long(from), data.begin() + long(std::min(data.size(), from + len)));
}

std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

struct Result {
    int count;
    // Indexed by new fragment number from 1; element 0 belongs to no fragment. A value s above 0
    // names old fragment s, also counted from 1, and 0 means patched from nothing.
    std::vector<uint32_t> sources;
    uint32_t checksum = 0;
    uint32_t oldSize = 0;
    std::string out;
};

// Nothing here clears the folder between calls, so tests that compare sets of fragment files use a
// fresh folder for each run.
Result MakeFragments(const it::TempDir& dir, const Bytes& oldData, const Bytes& newData, int frag, bool nearSearch,
                     unsigned threads = 0)
{
    std::filesystem::create_directories(dir / "frag");
    it::WriteFile(dir / "old", oldData);
    it::WriteFile(dir / "new", newData);
    Result r;
    testing::internal::CaptureStdout();
    r.count = bsdiffpatchFragmented(dir / "old", dir / "new", dir / "frag/p", frag, r.sources, r.checksum,
                                    r.oldSize, nearSearch, threads);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// Every fragment file of a run, by name.
std::map<std::string, Bytes> FragmentFiles(const it::TempDir& dir)
{
    std::map<std::string, Bytes> files;
    for (const std::string& name : FilesIn(dir / "frag"))
        files[name] = it::ReadFile(dir / ("frag/" + name));
    return files;
}

// Decodes every fragment file with xz, re-wraps its raw patch as a classic
// BSDIFF40 patch and has bspatch rebuild the new fragment from its source.
void CheckFragmentsWithOracles(const it::TempDir& dir, const Bytes& oldData, const Bytes& newData,
                               int frag, const Result& r)
{
    ASSERT_TRUE(it::HaveProgram("xz") && it::HaveProgram("bspatch"));
    std::set<std::string> expected;
    for (int k = 1; k <= r.count; ++k) {
        SCOPED_TRACE(k);
        const uint32_t s = r.sources[size_t(k)];
        const std::string name = "p_" + std::to_string(k) + "_" + std::to_string(s);
        expected.insert(name);
        const Bytes file = it::ReadFile(dir / ("frag/" + name));
        // An .lzma file opens with 13 bytes: one of properties, four of dictionary size (00 00 00
        // 01, low byte first, is 16 MiB) and eight of unpacked size, of which the upper four must
        // be zero here.
        ASSERT_GE(file.size(), 13u);
        EXPECT_EQ(Slice(file, 0, 5), (Bytes{0x5D, 0, 0, 0, 1}));
        EXPECT_EQ(Slice(file, 9, 4), Bytes(4, 0));
        const it::RunResult xz = it::Run({"xz", "--format=lzma", "-dc", dir / ("frag/" + name)});
        ASSERT_EQ(xz.exitCode, 0) << xz.err;
        const Bytes raw(xz.out.begin(), xz.out.end());
        const uint32_t rawLen = uint32_t(file[5]) | uint32_t(file[6]) << 8 | uint32_t(file[7]) << 16 |
                                uint32_t(file[8]) << 24;
        ASSERT_EQ(raw.size(), rawLen);
        ASSERT_EQ(std::string(raw.begin(), raw.begin() + 8), "BSDIFF40");
        const int64_t ctrlLen = ReadNumber(&raw[8]);
        const int64_t diffLen = ReadNumber(&raw[16]);
        // Fragment numbers start at 1, so number k begins at (k - 1) * frag, and Slice shortens
        // the last one. Source 0 stands for an empty old file.
        const Bytes newFrag = Slice(newData, size_t(k - 1) * size_t(frag), size_t(frag));
        const Bytes source = s == 0 ? Bytes() : Slice(oldData, size_t(s - 1) * size_t(frag), size_t(frag));
        EXPECT_EQ(ReadNumber(&raw[24]), int64_t(newFrag.size()));
        EXPECT_EQ(ReadNumber(&raw[32]), int64_t(source.size()));

        it::WriteFile(dir / "classic", ClassicFromRaw(raw, ctrlLen, diffLen, newFrag.size()));
        it::WriteFile(dir / "source", source);
        const it::RunResult apply = it::Run({"bspatch", dir / "source", dir / "rebuilt", dir / "classic"});
        ASSERT_EQ(apply.exitCode, 0) << apply.err;
        EXPECT_TRUE(it::ReadFile(dir / "rebuilt") == newFrag);
    }
    EXPECT_EQ(FilesIn(dir / "frag"), expected);  // exactly one file per fragment
}

TEST(BsdiffpatchFragmented, EveryFragmentRebuildsWithTheClassicTools)
{
    if (!it::RequireProgram("xz") || !it::RequireProgram("bspatch"))
        return;
    constexpr int F = 4096;
    it::TempDir dir;
    // 11988 bytes: the last old fragment is short, yet the length is a multiple of 4, so the
    // checksum loop below leaves no bytes over.
    const Bytes oldData = it::RandomBytes(3 * F - 300, 1);
    Bytes moved = Slice(oldData, F, F);
    moved[100] ^= 0x55;
    // 2.5 fragments: old fragment 2 edited, fresh data, half of old fragment 1.
    const Bytes newData = Concat({moved, it::RandomBytes(F, 2), Slice(oldData, 0, F / 2)});
    const Result r = MakeFragments(dir, oldData, newData, F, false);
    ASSERT_EQ(r.count, 3);
    EXPECT_EQ(r.sources[1], 2u);
    EXPECT_EQ(r.sources[2], 0u);
    EXPECT_EQ(r.sources[3], 1u);
    EXPECT_EQ(r.oldSize, uint32_t(oldData.size()));
    uint32_t xorWords = 0;
    for (size_t i = 0; i + 4 <= oldData.size(); i += 4)
        xorWords ^= uint32_t(oldData[i]) | uint32_t(oldData[i + 1]) << 8 | uint32_t(oldData[i + 2]) << 16 |
                    uint32_t(oldData[i + 3]) << 24;
    EXPECT_EQ(r.checksum, xorWords);
    // 34 characters cover the whole first line, its carriage return and line feed, and the first
    // three letters of the next line.
    EXPECT_EQ(r.out.substr(0, 34), "oldsize[11988],newsize[10240]\r\nnew");
    CheckFragmentsWithOracles(dir, oldData, newData, F, r);
}

TEST(BsdiffpatchFragmented, ChoosesTheSmallestEarliestSource)
{
    constexpr int F = 4096;
    const Bytes a = it::RandomBytes(F, 11);
    const Bytes b = it::RandomBytes(F, 12);
    const Bytes c = it::RandomBytes(F, 13);
    const Bytes d = it::RandomBytes(F, 14);
    struct Case {
        const char* name;
        Bytes oldData;
        Bytes newData;
        std::vector<uint32_t> sources;  // from element 1
    };
    const std::vector<Case> cases = {
        {"same as old fragment 4", Concat({a, b, c, d}), Concat({d, b}), {4, 2}},
        {"tie goes to the lower fragment", Concat({a, b, b, c}), Concat({b}), {2}},
        // 1 takes old 2 and 2 takes old 1: fragment 2 (whose old data 1
        // uses) loses its source and is redone against its own place or,
        // smaller here, against nothing.
        {"cycle", Concat({a, b}), Concat({b, a}), {2, 0}},
        {"tiny image still gets a file", Bytes{1, 2, 3}, Bytes{9, 9, 9, 9, 9}, {0}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        it::TempDir dir;
        const Result r = MakeFragments(dir, tc.oldData, tc.newData, F, false);
        ASSERT_EQ(r.count, int(tc.sources.size()));
        EXPECT_EQ(std::vector<uint32_t>(r.sources.begin() + 1, r.sources.end()), tc.sources);
        std::set<std::string> expected;
        for (size_t k = 1; k <= tc.sources.size(); ++k)
            expected.insert("p_" + std::to_string(k) + "_" + std::to_string(tc.sources[k - 1]));
        EXPECT_EQ(FilesIn(dir / "frag"), expected);
    }
}

TEST(BsdiffpatchFragmented, CycleRedoIsReported)
{
    constexpr int F = 4096;
    const Bytes a = it::RandomBytes(F, 21);
    const Bytes b = it::RandomBytes(F, 22);
    it::TempDir dir;
    const Result r = MakeFragments(dir, Concat({a, b}), Concat({b, a}), F, false);
    ASSERT_EQ(r.count, 2);
    const std::string base = dir / "frag/p";
    // New fragment 2 equals old 1, but that source is dropped. The redo first tries old 2, its own
    // place, and writes p_2_2; patching from nothing is smaller, so p_2_2 is removed and p_2_0
    // stays. The Remove line ends in a bare line feed, unlike the others.
    EXPECT_NE(r.out.find("new_frag_num[2]\r\nlzma_write[1] min_num[2]\r\nRemove " + base +
                         "_2_2\nlzma_write[1] min_num[0]\r\npatch_name[" + base + "_2_0]\r\n"),
              std::string::npos)
        << r.out;
}

TEST(BsdiffpatchFragmented, NearSearchLooksOnlyAtTheNeighbours)
{
    constexpr int F = 4096;
    const Bytes oldData = it::RandomBytes(40 * F, 31);
    // New fragments 1..19 are their old counterparts; fragment 20 is old
    // fragment 30, which lies outside its window.
    Bytes newData = Slice(oldData, 0, 19 * F);
    const Bytes far = Slice(oldData, 29 * F, F);
    newData.insert(newData.end(), far.begin(), far.end());
    it::TempDir dir;
    const Result r = MakeFragments(dir, oldData, newData, F, true);
    ASSERT_EQ(r.count, 20);
    for (int k = 1; k < 20; ++k)
        EXPECT_EQ(r.sources[size_t(k)], uint32_t(k));
    // The window of 20 is 14 to 26, so old 30 is not found although it is identical. The lower
    // bound also rules out source 0, since 20 + 6 does not pass the 40 old fragments.
    EXPECT_GE(r.sources[20], 14u);
    EXPECT_LE(r.sources[20], 26u);
    EXPECT_NE(r.out.find("create image_20_"), std::string::npos);
}

// The window's edges: k - 6 and k + 6 are looked at, k - 7 and k + 7 are
// not, and source 0 only for the fragments within 6 of the old image's end.
TEST(BsdiffpatchFragmented, NearSearchWindowEdgesAndSourceZero)
{
    constexpr int F = 4096;
    const Bytes oldData = it::RandomBytes(12 * F, 32);
    auto oldFragment = [&](int s) { return Slice(oldData, size_t(s - 1) * F, F); };
    // Source 0 would win each random fragment in a full search (below).
    const Bytes random2 = it::RandomBytes(F, 33);
    const Bytes random3 = it::RandomBytes(F, 34);
    // Fragments 1 and 10 hold old data from exactly 6 places away, 3 and 11 from 7 places away,
    // and 4 to 9 equal the old data in their own place.
    const Bytes newData = Concat({oldFragment(7), random2, oldFragment(10), oldFragment(4), oldFragment(5),
                                  oldFragment(6), oldFragment(7), oldFragment(8), oldFragment(9),
                                  oldFragment(4), oldFragment(4)});
    it::TempDir dir;
    const Result r = MakeFragments(dir, oldData, newData, F, true);
    ASSERT_EQ(r.count, 11);
    EXPECT_EQ(r.sources[1], 7u);  // 1 + 6
    EXPECT_NE(r.sources[2], 0u);  // 2 + 6 <= 12 old fragments: no source 0
    EXPECT_LE(r.sources[2], 8u);
    EXPECT_NE(r.sources[3], 10u);  // 3 + 7
    EXPECT_NE(r.sources[3], 0u);
    EXPECT_EQ(r.sources[10], 4u);  // 10 - 6
    EXPECT_NE(r.sources[11], 4u);  // 11 - 7
    // Old 4 is one step outside the window of 11, which starts at 5; 11 + 6 passes 12, so source 0
    // is allowed as well.
    EXPECT_TRUE(r.sources[11] == 0 || r.sources[11] >= 5u) << r.sources[11];
    for (int k = 4; k <= 9; ++k)
        EXPECT_EQ(r.sources[size_t(k)], uint32_t(k));

    // The same random fragment in a full search, and near the old image's
    // end, takes no source.
    it::TempDir full;
    const Result f = MakeFragments(full, oldData, Concat({random2}), F, false);
    ASSERT_EQ(f.count, 1);
    EXPECT_EQ(f.sources[1], 0u);
    it::TempDir nearEnd;
    const Bytes tail = Concat({Slice(oldData, 0, 6 * F), random3});
    const Result e = MakeFragments(nearEnd, oldData, tail, F, true);
    ASSERT_EQ(e.count, 7);
    EXPECT_EQ(e.sources[7], 0u);  // 7 + 6 > 12
}

// Old and new images of a few fragments each, made of moved, edited, fresh
// and repeated fragments, so that winners, ties and cycles vary by seed.
void MixedImages(uint32_t seed, int frag, Bytes& oldData, Bytes& newData)
{
    const Bytes pick = it::RandomBytes(64, seed);
    const int oldCount = 2 + pick[0] % 3;
    // The operators % and * bind from left to right, so this takes off either 0 or 1000 bytes;
    // with 4096-byte fragments the last old one then has 3096.
    oldData = it::RandomBytes(size_t(oldCount) * size_t(frag) - pick[1] % 2 * 1000, seed + 1000);
    newData.clear();
    const int newCount = 2 + pick[2] % 3;
    for (int k = 0; k < newCount; ++k) {
        const uint8_t how = pick[size_t(3 + k)];
        Bytes piece;
        // The low two bits pick the kind: 0 fresh data, 1 a plain copy, 2 a copy with edited
        // bytes, 3 a copy starting 37 bytes late. With how = 7, three old fragments and frag 4096,
        // 7 % 3 = 1 picks the second fragment and 7 % 4 = 3 shifts the start to 4096 + 37 = 4133.
        if (how % 4 == 0) {
            piece = it::RandomBytes(size_t(frag), seed * 31 + uint32_t(k));
        } else {
            piece = Slice(oldData, size_t(how % uint8_t(oldCount)) * size_t(frag) + (how % 4 == 3 ? 37 : 0),
                          size_t(frag));
            // A slice cut off by the end of the old image is filled up to a full fragment, so the
            // pieces after it stay on fragment borders.
            piece.insert(piece.end(), size_t(frag) - piece.size(), uint8_t(k));
            // Here how is at least 2, so the XOR really changes the bytes it touches.
            if (how % 4 == 2)
                for (size_t i = 0; i < piece.size(); i += 97)
                    piece[i] ^= how;
        }
        newData.insert(newData.end(), piece.begin(), piece.end());
    }
    if (pick[20] % 2 != 0)
        newData.erase(newData.end() - 700, newData.end());
}

// The search's winners and files do not depend on how many threads run it.
TEST(BsdiffpatchFragmented, ThreadedSearchMatchesTheSequentialOne)
{
    constexpr int F = 4096;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        Bytes oldData;
        Bytes newData;
        MixedImages(seed, F, oldData, newData);
        const bool nearSearch = seed % 2 == 0;
        it::TempDir one;
        it::TempDir many;
        const Result a = MakeFragments(one, oldData, newData, F, nearSearch, 1);
        const Result b = MakeFragments(many, oldData, newData, F, nearSearch, 6);
        // Two failed runs would also match each other, so the count must be positive.
        ASSERT_GT(a.count, 0);
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.sources, b.sources);
        EXPECT_TRUE(FragmentFiles(one) == FragmentFiles(many));
    }
}

// Threads the machine refuses leave their work to the others: same files.
TEST(BsdiffpatchFragmented, ThreadsThatCannotStartGiveTheSameFiles)
{
    constexpr int F = 4096;
    Bytes oldData;
    Bytes newData;
    MixedImages(7, F, oldData, newData);
    it::TempDir reference;
    const Result r = MakeFragments(reference, oldData, newData, F, false, 4);
    ASSERT_GT(r.count, 0);
    const std::map<std::string, Bytes> expected = FragmentFiles(reference);
    for (const unsigned threads : {0u, 2u}) {
        SCOPED_TRACE(threads);
        it::TempDir dir;
        // The comparison runs inside the child, where the new results live. The generator still
        // asks for 4 threads while the limit lets 0 or 2 start; without root, neither pass lets
        // any start.
        EXPECT_TRUE(bsdifftest::RunWithThreadLimit(dir.path(), threads, [&] {
            const Result limited = MakeFragments(dir, oldData, newData, F, false, 4);
            return limited.sources == r.sources && FragmentFiles(dir) == expected;
        }));
    }
}

TEST(BsdiffpatchRaw, WritesTheUncompressedPatchOfTwoBuffers)
{
    if (!it::RequireProgram("bspatch"))
        return;
    it::TempDir dir;
    const Bytes oldData = it::RandomBytes(30000, 41);
    Bytes newData = Concat({Slice(oldData, 5000, 20000), it::RandomBytes(700, 42), Slice(oldData, 0, 4000)});
    newData[100] ^= 1;
    ASSERT_EQ(bsdiffpatchRaw(oldData.data(), int64_t(oldData.size()), newData.data(), int64_t(newData.size()),
                             dir / "raw"),
              0);
    const Bytes raw = it::ReadFile(dir / "raw");
    ASSERT_EQ(std::string(raw.begin(), raw.begin() + 8), "BSDIFF40");
    const int64_t ctrlLen = ReadNumber(&raw[8]);
    const int64_t diffLen = ReadNumber(&raw[16]);
    // A control entry is three 8-byte numbers, 24 bytes in all.
    EXPECT_EQ(ctrlLen % 24, 0);
    EXPECT_EQ(ReadNumber(&raw[24]), int64_t(newData.size()));
    EXPECT_EQ(ReadNumber(&raw[32]), int64_t(oldData.size()));
    it::WriteFile(dir / "classic", ClassicFromRaw(raw, ctrlLen, diffLen, newData.size()));
    it::WriteFile(dir / "old", oldData);
    ASSERT_EQ(it::Run({"bspatch", dir / "old", dir / "rebuilt", dir / "classic"}).exitCode, 0);
    EXPECT_TRUE(it::ReadFile(dir / "rebuilt") == newData);
    // The folder does not exist, so the output file cannot be created and the call reports -1.
    EXPECT_EQ(bsdiffpatchRaw(oldData.data(), 10, newData.data(), 10, dir / "no/folder/raw"), -1);
}

TEST(LzmaWrite, WritesOnlyWhenSmallerThanTheBestSoFar)
{
    it::TempDir dir;
    const Bytes data(5000, 0x42);
    // The largest value lets the first write win; the function then lowers best to the size of the
    // file it wrote.
    uint64_t best = UINT64_MAX;
    ASSERT_EQ(lzma_write(data.data(), data.size(), dir / "a", best), 1);
    const Bytes file = it::ReadFile(dir / "a");
    EXPECT_EQ(best, file.size());
    // 5000 is 0x1388, stored low byte first as 88 13 in the size field.
    EXPECT_EQ(Slice(file, 0, 13), (Bytes{0x5D, 0, 0, 0, 1, 0x88, 0x13, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(lzma_write(data.data(), data.size(), dir / "b", best), 0);  // equal is not smaller
    EXPECT_FALSE(std::filesystem::exists(dir / "b"));
    EXPECT_EQ(best, file.size());
}

TEST(BsdiffpatchFragmented, EmptyNewImageAndBadFragmentSize)
{
    it::TempDir dir;
    Result r = MakeFragments(dir, Bytes(100, 1), Bytes(), 4096, false);
    EXPECT_EQ(r.count, 0);
    EXPECT_TRUE(FilesIn(dir / "frag").empty());

    // Sizes below 4096 bytes would take hours of candidate searches.
    for (const int size : {0, -5, 1, 4095}) {
        r = MakeFragments(dir, Bytes(100, 1), Bytes(100, 2), size, false);
        EXPECT_EQ(r.count, -1);
        // The bad size is turned down before the images' sizes are printed: the captured text is
        // this one line and nothing else.
        EXPECT_EQ(r.out, "get fragSzie " + std::to_string(size) + "\n");
    }
    std::vector<uint32_t> sources;
    uint32_t checksum = 0;
    uint32_t size = 0;
    testing::internal::CaptureStdout();
    // The earlier runs left the new image and the frag folder in place, so the missing old image
    // is the only cause of failure.
    EXPECT_EQ(bsdiffpatchFragmented(dir / "missing", dir / "new", dir / "frag/p", 4096, sources, checksum,
                                    size, false),
              -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open " + (dir / "missing") + " fail\n");
}

TEST(BsdiffpatchFragmented, UnwritableFragmentFolderFails)
{
    it::TempDir dir;
    it::WriteFile(dir / "old", Bytes(5000, 1));
    it::WriteFile(dir / "new", Bytes(5000, 2));
    std::vector<uint32_t> sources;
    uint32_t checksum = 0;
    uint32_t size = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(bsdiffpatchFragmented(dir / "old", dir / "new", dir / "no/folder/p", 4096, sources, checksum,
                                    size, false),
              -1);
    // The message must name the first fragment's file; the source number after p_1_ is left open.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no/folder/p_1_"), std::string::npos);
}

}  // namespace bsdiff_patch_fragmented_test
