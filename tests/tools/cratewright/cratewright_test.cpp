// Cratewright's fuse-key hash is checked against openssl's digest of the
// input an independent python3 model builds from the DS record; its
// packages run as real processes and are checked with unzip and zipinfo.
#include "tools/cratewright/cratewright.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <fstream>

#include "imagetools/base/program_folder.h"
#include "imagetools/tim/key.h"
#include "imagetools/tim/tim_descriptor.h"
#include "imagetools/toolapi/blf_info_entries.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Writes each word low byte first whatever the host's byte order, so 0x11223344 becomes 44 33 22
// 11. The python3 model reads the record in this form.
std::vector<uint8_t> DsBytes(const DsRecord& ds)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : ds.words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

// One key set-up with the length of the digest input it must lead to. The length is written out by
// hand, so it checks the model as well.
struct HashCase {
    const char* name;
    uint32_t algorithm;
    uint32_t hashId;
    uint32_t keyBits;
    uint32_t timVersion;
    int16_t platform;
    size_t expectedInputBytes;
    const char* opensslDigest;
};

// Each case goes two ways: the model turns the dumped record into an input that openssl digests,
// and GenerateFuseKeyHash works on the same record in memory. Both must give the same bytes.
TEST(CratewrightFuseKeyHash, MatchesOpensslOverTheModelInput)
{
    ASSERT_TRUE(it::RequireProgram("openssl"));
    it::TempDir dir;
    // Lengths count 32-bit words. 2048 bits are 64 words, so two such parts and a tag make (2 * 64
    // + 1) * 4 = 516 bytes; 521 bits round up to 17 words, giving 140. An old TIM has no tag, so
    // 256 bits give 2 * 8 * 4 = 64.
    const std::vector<HashCase> cases{
        {"RSA 2048 SHA-256, platform 13", 3, 32, 2048, 0x30400, 13, (2 * 64 + 1) * 4, "-sha256"},
        {"RSA 2048 SHA-256, platform 14: 516 bytes", 3, 32, 2048, 0x30400, 14, 516, "-sha256"},
        {"RSA 1024 SHA-256, platform 14: tag, 64 key words, zeros", 1, 32, 1024, 0x30400, 14, 516, "-sha256"},
        {"RSA 2048 SHA-512 takes the SHA-1 column's tag", 3, 64, 2048, 0x30500, 3, (2 * 64 + 1) * 4, "-sha512"},
        {"RSA 2048 SHA-1", 3, 20, 2048, 0x30500, 3, (2 * 64 + 1) * 4, "-sha1"},
        {"ECDSA 521 SHA-256", 6, 32, 521, 0x30500, 3, (2 * 17 + 1) * 4, "-sha256"},
        {"ECDSA 256 SHA-256, old TIM: no tag, key words kept", 5, 32, 256, 0x30300, 3, 2 * 8 * 4, "-sha256"},
        {"RSA 2048, old TIM: zero words", 3, 32, 2048, 0x30300, 3, 2 * 64 * 4, "-sha256"},
    };
    for (const HashCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlfInfo info;
        info.PlatformType = c.platform;
        info.TimDescriptor->GetTimHeader().Version = c.timVersion;
        DsRecord& ds = info.TimDescriptor->GetDsRecord();
        ds.DSAlgorithmID() = c.algorithm;
        ds.HashAlgorithmID() = c.hashId;
        ds.KeySize() = c.keyBits;
        // The 192 words of noise must cover all record words from index 11 up; a longer record
        // would need more.
        const std::vector<uint8_t> noise = it::RandomBytes(4 * 192, c.keyBits + c.hashId);
        // Starting at word 11 keeps the algorithm, hash and key size set above. The top byte is
        // widened to uint32_t before its shift, because a value of 0x80 or more shifted by 24
        // would not fit a signed int.
        for (size_t i = 11; i < DsRecord::kWordCount; ++i)
            ds.words[i] = noise[4 * (i - 11)] | noise[4 * (i - 11) + 1] << 8 | noise[4 * (i - 11) + 2] << 16 |
                          uint32_t(noise[4 * (i - 11) + 3]) << 24;
        it::WriteFile(dir / "ds.bin", DsBytes(ds));
        const it::RunResult model =
            it::Run({"python3", FUSE_ORACLE_PATH, dir / "ds.bin", std::to_string(c.timVersion),
                     std::to_string(c.platform), dir / "input.bin"});
        ASSERT_EQ(model.exitCode, 0) << model.err;
        // Checking the length on its own shows a wrong padding or tag directly, rather than only
        // as a digest that differs.
        EXPECT_EQ(it::ReadFile(dir / "input.bin").size(), c.expectedInputBytes);
        // With -binary openssl prints the raw digest, which can be compared directly with the
        // file's bytes.
        const it::RunResult digest = it::Run({"openssl", "dgst", c.opensslDigest, "-binary", dir / "input.bin"});
        ASSERT_EQ(digest.exitCode, 0);

        ASSERT_TRUE(CCratewright::GenerateFuseKeyHash(info, dir / "FuseKeyHash.bin"));
        const std::vector<uint8_t> ours = it::ReadFile(dir / "FuseKeyHash.bin");
        // The string is built from a range, so zero bytes inside the digest are compared too and
        // do not end it early.
        EXPECT_EQ(std::string(ours.begin(), ours.end()), digest.out);
    }
}

// A refusal must return false and also leave no output file behind.
TEST(CratewrightFuseKeyHash, RefusesUnknownHashAndEmptyInput)
{
    it::TempDir dir;
    BlfInfo unknownHash;
    unknownHash.TimDescriptor->GetDsRecord().DSAlgorithmID() = 3;
    // 48 is none of the ids 20, 32 and 64 used above, while the algorithm and key size are valid,
    // so the hash id alone causes the refusal.
    unknownHash.TimDescriptor->GetDsRecord().HashAlgorithmID() = 48;
    unknownHash.TimDescriptor->GetDsRecord().KeySize() = 2048;
    EXPECT_FALSE(CCratewright::GenerateFuseKeyHash(unknownHash, dir / "a.bin"));
    EXPECT_FALSE(fs::exists(dir / "a.bin"));

    BlfInfo noKey;  // old TIM, no key, platform code up to 13: nothing to digest
    noKey.TimDescriptor->GetTimHeader().Version = 0x30300;
    // The hash id is a valid one here, so the refusal comes from the empty input and not from the
    // hash.
    noKey.TimDescriptor->GetDsRecord().HashAlgorithmID() = 32;
    EXPECT_FALSE(CCratewright::GenerateFuseKeyHash(noKey, dir / "b.bin"));
    EXPECT_FALSE(fs::exists(dir / "b.bin"));
}

// The example board, copied so that the TIM files built beside it stay in
// the test's folder.
class CratewrightRunTest : public ::testing::Test {
public:
    it::TempDir dir;
    std::string blf;

    void SetUp() override
    {
        fs::copy(std::string(IT_EXAMPLES) + "/board_trusted", dir / "board", fs::copy_options::recursive);
        blf = dir / "board/board.blf";
    }
    // Runs the tool as its own process. The arguments are taken by value, so putting the program
    // path in front does not touch the caller's list.
    it::RunResult Cratewright(std::vector<std::string> args) const
    {
        args.insert(args.begin(), CRATEWRIGHT_PATH);
        return it::Run(args);
    }
};

// Builds the same board twice, without and with -h. The second package must hold the entries of
// the first plus FuseKeyHash.bin and nothing else.
TEST_F(CratewrightRunTest, PackageWithFuseKeyHash)
{
    ASSERT_TRUE(it::RequireProgram("unzip"));
    ASSERT_TRUE(it::RequireProgram("zipinfo"));
    const it::RunResult plain = Cratewright({"-r", blf, "-o", dir / "plain.zip"});
    ASSERT_EQ(plain.exitCode, 0) << plain.out << plain.err;
    const it::RunResult r = Cratewright({"-r", blf, "-o", dir / "pkg.zip", "-h"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Make Download Package successfully...."), std::string::npos);
    EXPECT_EQ(it::Run({"unzip", "-t", dir / "pkg.zip"}).exitCode, 0);

    const std::string plainList = it::Run({"zipinfo", "-1", dir / "plain.zip"}).out;
    const std::string list = it::Run({"zipinfo", "-1", dir / "pkg.zip"}).out;
    EXPECT_EQ(plainList.find("FuseKeyHash.bin"), std::string::npos);
    std::vector<std::string> expected, got;
    // Each pass appends an empty string and reads a line into it. The read that fails at the end
    // leaves one empty string behind; this happens in both lists, so they still compare equal.
    for (std::istringstream in(plainList + "FuseKeyHash.bin\n"); std::getline(in, expected.emplace_back());) {
    }
    for (std::istringstream in(list); std::getline(in, got.emplace_back());) {
    }
    // Sorting makes the order of entries in the zip irrelevant, while a missing, extra or doubled
    // entry still shows.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);

    // The hash in the package is the one of the board's key.
    BlfInfo info;
    ASSERT_TRUE(GetBlfInfo(blf.c_str(), &info));
    ASSERT_TRUE(CCratewright::GenerateFuseKeyHash(info, dir / "expected.bin"));
    const it::RunResult packed = it::Run({"unzip", "-p", dir / "pkg.zip", "FuseKeyHash.bin"});
    const std::vector<uint8_t> want = it::ReadFile(dir / "expected.bin");
    EXPECT_EQ(packed.out, std::string(want.begin(), want.end()));
    // The hash file must not be left beside the program once it is packed.
    EXPECT_FALSE(fs::exists(fs::path(CRATEWRIGHT_PATH).parent_path() / "FuseKeyHash.bin"));
}

// Package names that once named the work folder (".zip" is the program
// folder, "..zip" its parent) now name only the package; nothing beside
// or above the program is touched. A relative path lands in the program
// folder.
TEST_F(CratewrightRunTest, PackageNamesNeverDeleteOutsideTheRun)
{
    // The marker files lie in the real program folder and its parent, the two places a badly
    // derived work folder would hit.
    const fs::path program = fs::path(CRATEWRIGHT_PATH).parent_path();
    const std::string canaryHere = program / "canary.txt";
    const std::string canaryAbove = program.parent_path() / "canary_tl1.txt";
    it::WriteText(canaryHere, "here");
    it::WriteText(canaryAbove, "above");
    fs::create_directories(dir / "x");
    // Covers a name that is only an extension, one that starts with two dots, and a plain relative
    // name.
    for (const std::string& out : {dir / "x/.zip", dir / "..zip", std::string("rel_pkg_tl1.zip")}) {
        SCOPED_TRACE(out);
        const it::RunResult r = Cratewright({"-r", blf, "-o", out, "-h"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(fs::exists(canaryHere));
        EXPECT_TRUE(fs::exists(canaryAbove));
    }
    EXPECT_TRUE(fs::exists(dir / "x/.zip"));
    EXPECT_TRUE(fs::exists(dir / "..zip"));
    EXPECT_TRUE(fs::exists(program / "rel_pkg_tl1.zip"));
    // These files lie outside the test's temporary folder and have to be removed by hand. The
    // checks above are EXPECTs, so this is reached even after one has failed.
    fs::remove(program / "rel_pkg_tl1.zip");
    fs::remove(canaryHere);
    fs::remove(canaryAbove);
}

TEST_F(CratewrightRunTest, CommandLineRefusals)
{
    const std::string banner = "\n Cratewright tool Version: 4.9.1.3\n Cratewright tool Date: 2021-9-7\n\n";
    // Three arguments are below the minimum, so the usage text is printed before any option is
    // looked at.
    const it::RunResult few = Cratewright({"-r", "a.blf", "-h"});
    EXPECT_EQ(few.exitCode, 1);
    EXPECT_EQ(few.out, banner +
                           "Invalid parameters\n\nCratewright to generate download zip package from blf file\n"
                           "General usage: ./Cratewright -r BLF_filename -o DownloadPackage.zip\n");
    // Four arguments pass the count, but -o comes last and has no value, so the parser refuses it.
    const it::RunResult last = Cratewright({"-r", "a.blf", "-h", "-o"});
    EXPECT_EQ(last.exitCode, 1);
    EXPECT_EQ(last.out, banner + "\n  Error: Command line option -o is invalid!\nParseCommandLine failed\n");

    const it::RunResult bad = Cratewright({"-r", dir / "missing.blf", "-o", dir / "p.zip"});
    EXPECT_EQ(bad.exitCode, 1);
    // The two streams are joined because the test does not care which of them carries the failure
    // line.
    EXPECT_NE((bad.out + bad.err).find("Make Download Package failed...."), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "p.zip"));
}

// A relative -o whose folder does not exist under the program folder keeps
// that folder: the run fails with its line instead of writing (and
// replacing) a package of that name beside the program. The program runs
// as a copy in the test's folder, which is its program folder.
TEST_F(CratewrightRunTest, AMissingFolderOfThePackageIsNeverDropped)
{
    const std::string program = dir / "Cratewright";
    // Running the copy makes the test's folder the base for relative paths, so nothing/pkg.zip
    // would mean a subfolder of dir.
    fs::copy_file(CRATEWRIGHT_PATH, program);
    // This is the file that would be overwritten if the missing folder were dropped from
    // nothere/pkg.zip.
    it::WriteText(dir / "pkg.zip", "an older package");
    for (const std::string& out : {std::string("nothere/pkg.zip"), std::string("x/.zip")}) {
        SCOPED_TRACE(out);
        const it::RunResult r = it::Run({program, "-r", blf, "-o", out});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        // The message must give the full target and its folder, both resolved under dir, followed
        // directly by the general failure line.
        EXPECT_NE(r.out.find("Refusing to write " + dir / out + ": the folder " + dir / fs::path(out).parent_path().string() +
                             " does not exist\nMake Download Package failed....\n"),
                  std::string::npos)
            << r.out;
    }
    // The old content proves that the first name did not fall back to pkg.zip; the next check does
    // the same for x/.zip and .zip.
    EXPECT_EQ(it::ReadText(dir / "pkg.zip"), "an older package");
    EXPECT_FALSE(fs::exists(dir / ".zip"));
}

}  // namespace
