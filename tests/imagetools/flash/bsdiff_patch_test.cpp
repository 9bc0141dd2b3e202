#include "imagetools/flash/bsdiff_patch.h"

#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/bsdiff_core.h"

#include "bsdiff_patch_fixture.h"
#include "support/test_support.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace bsdiff_patch_test {

using bsdifftest::Bytes;
using bsdifftest::Concat;
using bsdifftest::ReadNumber;

Bytes Bunzip(const uint8_t* data, size_t size, size_t expected)
{
    Bytes out(expected + 1);
    unsigned outLen = unsigned(out.size());
    const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &outLen,
                                              const_cast<char*>(reinterpret_cast<const char*>(data)),
                                              unsigned(size), 0, 0);
    EXPECT_EQ(rc, BZ_OK);
    out.resize(outLen);
    return out;
}

// The patch taken apart with the format's own layout.
struct Patch {
    int64_t newSize = 0;
    int64_t oldSize = 0;
    std::vector<std::array<int64_t, 3>> records;
    Bytes diff;
    Bytes extra;
};

Patch Parse(const Bytes& file, size_t maxBlock)
{
    Patch p;
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "BSDIFF40");
    const int64_t ctrlLen = ReadNumber(&file[8]);
    const int64_t diffLen = ReadNumber(&file[16]);
    p.newSize = ReadNumber(&file[24]);
    p.oldSize = ReadNumber(&file[32]);
    const Bytes ctrl = Bunzip(&file[40], size_t(ctrlLen), maxBlock * 24);
    for (size_t i = 0; i + 24 <= ctrl.size(); i += 24)
        p.records.push_back({ReadNumber(&ctrl[i]), ReadNumber(&ctrl[i + 8]), ReadNumber(&ctrl[i + 16])});
    p.diff = Bunzip(&file[40 + ctrlLen], size_t(diffLen), maxBlock);
    const size_t extraAt = size_t(40 + ctrlLen + diffLen);
    p.extra = Bunzip(&file[extraAt], file.size() - extraAt, maxBlock);
    return p;
}

Bytes ProgramBytes(size_t size)
{
    Bytes out;
    for (const char* name : {"/usr/bin/cmake", "/usr/bin/git", "/usr/bin/perl", "/usr/bin/xz"}) {
        if (!std::filesystem::exists(name))
            continue;
        const Bytes b = it::ReadFile(name);
        out.insert(out.end(), b.begin(), b.end());
        if (out.size() >= size)
            break;
    }
    out.resize(size);
    return out;
}

Bytes Edited(Bytes data, int edits, uint32_t seed)
{
    const Bytes noise = it::RandomBytes(size_t(edits) * 5, seed);
    for (int i = 0; i < edits; ++i) {
        const size_t at = (size_t(noise[size_t(i) * 5]) << 16 | size_t(noise[size_t(i) * 5 + 1]) << 8 |
                           noise[size_t(i) * 5 + 2]) %
                          data.size();
        data[at] ^= noise[size_t(i) * 5 + 3] | 1;
    }
    return data;
}

TEST(Bsdiffpatch, MatchesTheClassicToolByteForByteAndApplies)
{
    if (!it::RequireProgram("bsdiff") || !it::RequireProgram("bspatch"))
        return;
    const Bytes random = it::RandomBytes(200000, 1);
    const Bytes random2 = it::RandomBytes(400000, 12);
    const Bytes program = ProgramBytes(3 << 20);
    const Bytes many = it::RandomBytes(3 << 20, 10);
    const Bytes text = [] {
        std::string s;
        for (int i = 0; s.size() < 100000; ++i)
            s += "line " + std::to_string(i % 97) + " of the board description\n";
        return Bytes(s.begin(), s.end());
    }();
    struct Case {
        const char* name;
        Bytes oldData;
        Bytes newData;
    };
    const std::vector<Case> cases = {
        {"random", random, it::RandomBytes(150000, 2)},
        {"identical", random, random},
        {"empty old", {}, Bytes(random.begin(), random.begin() + 5000)},
        {"empty new", random, {}},
        {"both empty", {}, {}},
        {"one byte old", {0x41}, Bytes(300, 0x41)},
        {"small edits", random, Edited(random, 40, 9)},
        {"repetitive text", text, Edited(text, 25, 4)},
        {"inserted block", random,
         Concat({Bytes(random.begin(), random.begin() + 70000), it::RandomBytes(9000, 5),
                 Bytes(random.begin() + 70000, random.end())})},
        {"runs", Bytes(100000, 0xFF), Concat({Bytes(50000, 0xFF), Bytes(10, 0), Bytes(60000, 0xFF)})},
        // A byte inserted every 20: a record each, more than the writer
        // keeps in memory before it spills them to a scratch file.
        {"many records", many, [&] {
             Bytes b;
             for (size_t i = 0; i < many.size(); i += 20) {
                 b.insert(b.end(), many.begin() + long(i), many.begin() + long(std::min(i + 20, many.size())));
                 b.push_back(uint8_t(i * 7));
             }
             return b;
         }()},
        // Every 16th byte changed: nothing found beats the old alignment,
        // so one record spans it all (its bytes are gone through in steps),
        // then a slice from far behind ends it.
        {"one long record", random2, [&] {
             Bytes b = random2;
             for (size_t i = 0; i < b.size(); i += 16)
                 b[i] ^= 0x5A;
             b.insert(b.end(), random2.begin() + 300000, random2.begin() + 310000);
             return b;
         }()},
        {"program binaries", program,
         Concat({Bytes(program.begin(), program.begin() + (1 << 20)), it::RandomBytes(30000, 6),
                 Edited(Bytes(program.begin() + (1 << 20), program.end()), 500, 8)})},
    };
    it::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        it::WriteFile(dir / "old", c.oldData);
        it::WriteFile(dir / "new", c.newData);
        ASSERT_EQ(bsdiffpatch(dir / "old", dir / "new", dir / "ours"), 0);
        Bytes ours = it::ReadFile(dir / "ours");
        ASSERT_GE(ours.size(), 40u);
        EXPECT_EQ(ReadNumber(&ours[32]), int64_t(c.oldData.size()));
        if (std::string(c.name) == "many records") {
            EXPECT_GT(Parse(ours, c.newData.size()).records.size(), size_t(1) << 17);
        }
        if (std::string(c.name) == "one long record") {
            const Patch p = Parse(ours, c.newData.size());
            ASSERT_FALSE(p.records.empty());
            EXPECT_GE(p.records[0][0] + p.records[0][1], 390000);
        }
        ours.erase(ours.begin() + 32, ours.begin() + 40);  // the old size is ours alone

        // The classic tool cannot map an empty file; the layout test covers those.
        if (!c.oldData.empty() && !c.newData.empty()) {
            const it::RunResult ref = it::Run({"bsdiff", dir / "old", dir / "new", dir / "theirs"});
            ASSERT_EQ(ref.exitCode, 0) << ref.err;
            EXPECT_TRUE(ours == it::ReadFile(dir / "theirs"));
        }

        it::WriteFile(dir / "classic", ours);
        const it::RunResult apply = it::Run({"bspatch", dir / "old", dir / "rebuilt", dir / "classic"});
        ASSERT_EQ(apply.exitCode, 0) << apply.err;
        EXPECT_TRUE(it::ReadFile(dir / "rebuilt") == c.newData);
    }
}

TEST(Bsdiffpatch, PatchLayoutOfTheSimpleCases)
{
    it::TempDir dir;
    const Bytes data = it::RandomBytes(20000, 11);
    struct Case {
        const char* name;
        Bytes oldData;
        Bytes newData;
        std::vector<std::array<int64_t, 3>> records;
        Bytes diff;
        Bytes extra;
    };
    const std::vector<Case> cases = {
        {"identical", data, data, {{20000, 0, -20000}}, Bytes(20000, 0), {}},
        {"empty new", data, {}, {}, {}, {}},
        {"empty old", {}, data, {{0, 20000, 0}}, {}, data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        it::WriteFile(dir / "old", c.oldData);
        it::WriteFile(dir / "new", c.newData);
        ASSERT_EQ(bsdiffpatch(dir / "old", dir / "new", dir / "p"), 0);
        const Patch p = Parse(it::ReadFile(dir / "p"), 100000);
        EXPECT_EQ(p.newSize, int64_t(c.newData.size()));
        EXPECT_EQ(p.oldSize, int64_t(c.oldData.size()));
        EXPECT_EQ(p.records, c.records);
        EXPECT_TRUE(p.diff == c.diff);
        EXPECT_TRUE(p.extra == c.extra);
    }
}

TEST(Bsdiffpatch, NumbersAreSignMagnitude)
{
    uint8_t out[8];
    bsdiff::WriteNumber(-5, out);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x05, 0, 0, 0, 0, 0, 0, 0x80}));
    bsdiff::WriteNumber(0x0102030405LL, out);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0}));
}

TEST(Bsdiffpatch, FailuresThrowAndLeaveThePatchAlone)
{
    it::TempDir dir;
    it::WriteText(dir / "old", "old data");
    it::WriteText(dir / "new", "new data");
    it::WriteText(dir / "patch", "previous");
    struct Case {
        std::string oldPath, newPath, patchPath, message;
    };
    const std::vector<Case> cases = {
        {dir / "missing", dir / "new", dir / "patch", "Open failed :" + (dir / "missing")},
        {dir / "old", dir / "missing", dir / "patch", "Open failed :" + (dir / "missing")},
        {dir / "old", dir.path(), dir / "patch", "Seek failed :" + dir.path()},
        {dir / "old", dir / "new", dir / "no/folder/patch", "Open failed " + (dir / "no/folder/patch")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            bsdiffpatch(c.oldPath, c.newPath, c.patchPath);
            ADD_FAILURE() << "no exception";
        } catch (const CZMRBHDexception& e) {
            EXPECT_EQ(e.GetMessage().rfind(c.message, 0), 0u) << e.GetMessage();
        }
        EXPECT_EQ(it::ReadText(dir / "patch"), "previous");
    }
}

// More than a million records from small inputs: every record takes only a
// few new bytes (pieces of old data split by one-byte edits), so
// the records spill to the scratch file many times over. Same bytes as the
// classic tool, nothing left beside the patch.
TEST(Bsdiffpatch, MillionRecordsMatchTheClassicTool)
{
    ASSERT_TRUE(it::HaveProgram("bsdiff") && it::HaveProgram("bspatch"));
    const Bytes oldData = it::RandomBytes(1 << 16, 51);
    // Pieces of 9 to 12 bytes from anywhere in the old data, each followed
    // by a fresh byte; varied records keep bzip2's sort fast.
    const Bytes pick = it::RandomBytes(size_t(4) << 20, 52);
    Bytes newData;
    for (size_t i = 0; newData.size() < (size_t(13) << 20); i = (i + 4) % pick.size()) {
        const size_t len = 9 + pick[i] % 4;
        const size_t from = (size_t(pick[i + 1]) << 8 | pick[i + 2]) % (oldData.size() - 16);
        newData.insert(newData.end(), oldData.begin() + long(from), oldData.begin() + long(from + len));
        newData.push_back(pick[i + 3]);  // the one-byte edit
    }
    it::TempDir dir;
    it::WriteFile(dir / "old", oldData);
    it::WriteFile(dir / "new", newData);
    std::filesystem::create_directories(dir / "out");
    ASSERT_EQ(bsdiffpatch(dir / "old", dir / "new", dir / "out/ours"), 0);
    const std::vector<std::string> left = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir / "out"))
            names.push_back(e.path().filename().string());
        return names;
    }();
    EXPECT_EQ(left, std::vector<std::string>{"ours"});

    Bytes ours = it::ReadFile(dir / "out/ours");
    const Bytes ctrl = Bunzip(&ours[40], size_t(ReadNumber(&ours[8])), size_t(30) << 20);
    EXPECT_GT(ctrl.size() / 24, size_t(1000000));
    ours.erase(ours.begin() + 32, ours.begin() + 40);
    const it::RunResult ref = it::Run({"bsdiff", dir / "old", dir / "new", dir / "theirs"});
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    EXPECT_TRUE(ours == it::ReadFile(dir / "theirs"));
    it::WriteFile(dir / "classic", ours);
    ASSERT_EQ(it::Run({"bspatch", dir / "old", dir / "rebuilt", dir / "classic"}).exitCode, 0);
    EXPECT_TRUE(it::ReadFile(dir / "rebuilt") == newData);
}

// A pair large enough that the sorter, the search ahead and the compressors
// all want threads.
struct ThreadedPair {
    Bytes oldData = ProgramBytes(3 << 19);
    Bytes newData = Concat({Bytes(oldData.begin(), oldData.begin() + (1 << 19)), it::RandomBytes(20000, 61),
                            Edited(Bytes(oldData.begin() + (1 << 19), oldData.end()), 300, 62)});
};

// A machine that refuses threads (process limits) gets the same patch, made
// on fewer threads or on the caller's alone.
TEST(Bsdiffpatch, ThreadsThatCannotStartGiveTheSamePatch)
{
    const ThreadedPair pair;
    it::TempDir dir;
    it::WriteFile(dir / "old", pair.oldData);
    it::WriteFile(dir / "new", pair.newData);
    ASSERT_EQ(bsdiffpatch(dir / "old", dir / "new", dir / "reference"), 0);
    const Bytes reference = it::ReadFile(dir / "reference");
    for (const unsigned threads : {0u, 1u, 3u}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(bsdifftest::RunWithThreadLimit(dir.path(), threads, [&] {
            try {
                return bsdiffpatch(dir / "old", dir / "new", dir / "limited") == 0 &&
                       it::ReadFile(dir / "limited") == reference;
            } catch (const CZMRBHDexception&) {
                return false;
            }
        }));
    }
}

// The new file is read once, before anything is written: cutting it short
// while the patch is made changes nothing in the patch (a mapping of the file
// itself would end the process).
TEST(Bsdiffpatch, NewFileCutShortDuringTheRunChangesNothing)
{
    const ThreadedPair pair;
    it::TempDir dir;
    it::WriteFile(dir / "old", pair.oldData);
    it::WriteFile(dir / "new", pair.newData);
    std::filesystem::create_directories(dir / "out");
    ASSERT_EQ(bsdiffpatch(dir / "old", dir / "new", dir / "reference"), 0);
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = false;
        try {
            ok = bsdiffpatch(dir / "old", dir / "new", dir / "out/patch") == 0;
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    // The patch's staged file appears once the inputs are taken in; cut the
    // new file then, while the scan runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::filesystem::is_empty(dir / "out") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::filesystem::resize_file(dir / "new", 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(it::ReadFile(dir / "out/patch") == it::ReadFile(dir / "reference"));
}

TEST(BsdiffSuffixArray, OrdersAllSuffixesWithTheEmptyOneFirst)
{
    const std::vector<Bytes> inputs = {
        {}, {7}, {1, 1, 1, 1}, {2, 1, 2, 1, 2}, it::RandomBytes(3000, 31),
        Concat({Bytes(500, 0), Bytes(3, 0xFF), Bytes(500, 0)}),
        // Entries packed into 12 and 13 bits: the largest position just
        // fits, and one more byte needs one more bit.
        it::RandomBytes(4096, 5), it::RandomBytes(4097, 6),
    };
    for (const Bytes& data : inputs) {
        bsdiff::CSuffixArray index;
        index.Build(data.data(), int64_t(data.size()));
        ASSERT_EQ(index.Size(), int64_t(data.size()) + 1);
        std::vector<int64_t> expected(data.size() + 1);
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = int64_t(i);
        std::sort(expected.begin(), expected.end(), [&](int64_t a, int64_t b) {
            return std::lexicographical_compare(data.begin() + a, data.end(), data.begin() + b, data.end());
        });
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(index[int64_t(i)], expected[i]) << "entry " << i << " of " << data.size();
    }
}

struct Recorder : bsdiff::IPatchSink {
    Bytes diff, extra;
    std::vector<std::array<int64_t, 3>> records;
    void DiffBytes(const uint8_t* d, size_t n) override { diff.insert(diff.end(), d, d + n); }
    void ExtraBytes(const uint8_t* d, size_t n) override { extra.insert(extra.end(), d, d + n); }
    void Record(int64_t x, int64_t y, int64_t z) override { records.push_back({x, y, z}); }
};

// Searching ahead on threads must not change a single record. The slices
// are longer than the ring of results the workers fill, so the scan jumps
// over pieces still being worked on, and their places are taken again.
TEST(BsdiffScan, SearchingAheadOnThreadsGivesTheSamePatch)
{
    const Bytes oldData = ProgramBytes(1 << 20);
    // Slices of the old data from all over the place, with fresh bytes between.
    const Bytes noise = it::RandomBytes(1 << 20, 77);
    Bytes newData;
    for (size_t i = 0; newData.size() < (9u << 20) / 2; ++i) {
        const size_t from = (i * 7919 * 131) % (oldData.size() - 40000);
        newData.insert(newData.end(), oldData.begin() + long(from), oldData.begin() + long(from + 30000));
        newData.insert(newData.end(), noise.begin() + long(i % 1000) * 997, noise.begin() + long(i % 1000) * 997 + 300);
    }
    bsdiff::CSuffixArray index;
    index.Build(oldData.data(), int64_t(oldData.size()));
    Recorder one;
    Recorder many;
    bsdiff::Scan(oldData.data(), int64_t(oldData.size()), index, newData.data(), int64_t(newData.size()), one, 1);
    bsdiff::Scan(oldData.data(), int64_t(oldData.size()), index, newData.data(), int64_t(newData.size()), many, 8);
    EXPECT_EQ(one.records, many.records);
    EXPECT_TRUE(one.diff == many.diff);
    EXPECT_TRUE(one.extra == many.extra);
    EXPECT_GT(one.records.size(), 100u);
}

}  // namespace bsdiff_patch_test
