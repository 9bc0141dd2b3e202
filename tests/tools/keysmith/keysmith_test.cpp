// nKeysmithCmd and KeysmithCmd run as real processes. Their key BLFs are
// read back by a parser written here from the format's rules, checked by an
// independent python3 + cryptography script (it recovers p and q from n, e
// and d) and openssl, and loaded by the BLF reader to sign a TIM that
// openssl verifies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "imagetools/blf/blf_board_fixture.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/tim/rsa_key.h"
#include "support/test_support.h"

namespace {

// Each test starts one of the two key programs as a child process in a fresh temp folder and
// judges it by its exit status, its printed lines and the files it leaves. ReadKeyBlf splits a key
// BLF into fixed layout lines and random key words. The layout goes to ExpectedSkeleton for
// comparison, while the words are compared with each other, with what the BLF reader loaded, or
// turned back into the key-hash input. RunOracle has to come before a step that opens its PEM or
// hash-input files. The tests share nothing but these constants.
constexpr const char* kNative = NKEYSMITH_PATH;
constexpr const char* kDesktop = KEYSMITH_PATH;
// Section names without their brackets, the form ReadKeyBlf uses as the outer key of `blocks`.
constexpr const char* kSignature = "Digital_Signature_Data";
constexpr const char* kDtim = "DTIM_Keys_Data";

// `args` is a copy, so putting the program path in front leaves the caller's list with the options
// alone.
it::RunResult Keysmith(const char* program, std::vector<std::string> args)
{
    args.insert(args.begin(), program);
    return it::Run(args);
}

// The python oracle: PEM files and key-hash inputs for both sections.
void RunOracle(const std::string& keyBlf, const std::string& folder)
{
    const it::RunResult r = it::Run({"/usr/bin/python3", RSA_ORACLE_PATH, keyBlf, folder});
    // A failed ASSERT returns from this helper only. The calling test goes on and then also fails
    // on what it expected the script to produce.
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

using Words = std::vector<std::pair<int, uint32_t>>;  // (position, value)

// The words differ from run to run while the layout does not, so they are held apart: the skeleton
// can be compared whole and the words by rule.
struct KeyBlf {
    std::vector<std::string> skeleton;                          // every line but the word lines
    std::map<std::string, std::map<std::string, Words>> blocks;  // section -> block -> words
};

// Walks the file once, carrying the current section and block. A word line is filed under both, so
// its "[...]" and "RSA_..." lines must come before it.
KeyBlf ReadKeyBlf(const std::string& path)
{
    KeyBlf blf;
    std::istringstream in(it::ReadText(path));
    std::string line, section, block;
    while (std::getline(in, line)) {
        // The size check keeps size() - 2 from wrapping on a lone "[". "[DTIM_Keys_Data]" has 16
        // characters, so substr(1, 14) gives "DTIM_Keys_Data". The header still falls through to
        // the skeleton, which checks its place.
        if (line.size() > 2 && line.front() == '[')
            section = line.substr(1, line.size() - 2);
        if (line.rfind('#', 0) == 0) {
            int position = 0;
            unsigned value = 0;
            EXPECT_EQ(std::sscanf(line.c_str(), "#%d = 0x%8X", &position, &value), 2) << line;
            // sscanf forgives spacing, short numbers and trailing text, so the line is rebuilt
            // from the parsed pair and must match exactly. "#1 = 0x10001" would parse, but the
            // rebuilt text is "#1 = 0x00010001".
            EXPECT_EQ(line, "#" + std::to_string(position) + " = " + CTimLib::ToHex32String(value));
            // Words stay in file order with their positions as written, which lets the layout test
            // compare each position with its index.
            blf.blocks[section][block].emplace_back(position, value);
            continue;
        }
        // An "End_RSA_..." line does not begin with "RSA_", so it joins the skeleton without being
        // taken for a new block.
        if (line.rfind("RSA_", 0) == 0)
            block = line;
        blf.skeleton.push_back(line);
    }
    return blf;
}

// Both sections repeat the same nine key lines, so a full file has 1 + 9 + 2 + 9 + 1 = 22 skeleton
// lines. Comparing the whole list fails on a missing, extra, blank or moved line.
std::vector<std::string> ExpectedSkeleton(const std::string& hash, int bits)
{
    const std::vector<std::string> key = {
        "Hash_Algorithm_ID = " + hash, "DSA_Algorithm = PKCS1_v1_5_Ippcp", "Key_Size_in_bits = " + std::to_string(bits),
        "RSA_Public_Exponent",         "End_RSA_Public_Exponent",          "RSA_System_Modulus",
        "End_RSA_System_Modulus",      "RSA_Private_Key",                  "End_RSA_Private_Key"};
    std::vector<std::string> lines = {"[Digital_Signature_Data]"};
    lines.insert(lines.end(), key.begin(), key.end());
    lines.insert(lines.end(), {"End_Digital_Signature_Data", "[DTIM_Keys_Data]"});
    lines.insert(lines.end(), key.begin(), key.end());
    lines.push_back("End_DTIM_Keys_Data");
    return lines;
}

// Drops the positions and keeps the file order, giving the list form in which CRSAKey returns its
// words.
WordList WordTexts(const Words& words)
{
    WordList texts;
    for (const auto& [position, value] : words)
        texts.push_back(CTimLib::ToHex32String(value));
    return texts;
}

// A raw digest may hold zero bytes and bytes above 0x7F. The iterator range copies them by length,
// and uint8_t makes them comparable with what ReadFile returns.
std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(Keysmith, TwoKeyPairsPassTheOracleAndOpensslAndSignATimThroughTheBlfReader)
{
    it::TempDir dir;
    const std::string keyBlf = dir / "k.blf";
    const it::RunResult run = Keysmith(kNative, {"-s", "2048", "-f", keyBlf, "-h", "SHA-256", "-d", "-o", dir / "k.hash"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("GenerateRSAKeyPair successfully for " + keyBlf + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("OutputHash successfully for " + dir / "k.hash" + "\n"), std::string::npos) << run.out;
    struct stat st {};
    ASSERT_EQ(stat(keyBlf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // private keys: owner only

    const KeyBlf blf = ReadKeyBlf(keyBlf);
    // at() throws if the section or block is absent, which ends the test instead of comparing an
    // empty list. The reference points into `blf`.
    const Words& modulus = blf.blocks.at(kSignature).at("RSA_System_Modulus");
    // The first modulus word serves as the sample, searched for in the same hex form that the key
    // BLF uses.
    EXPECT_EQ(run.out.find(CTimLib::ToHex32String(modulus.front().second)), std::string::npos)
        << "key words must never be printed";
    // With -d each section needs a key pair of its own; equal moduli would mean one pair was
    // written twice.
    EXPECT_NE(blf.blocks.at(kDtim).at("RSA_System_Modulus"), modulus);

    RunOracle(keyBlf, dir.path());
    for (const char* name : {"tim", "dtim"}) {
        const it::RunResult check = it::Run({"openssl", "rsa", "-in", dir / (std::string(name) + ".pem"), "-check",
                                             "-noout"});
        // The verdict is taken from the printed text, not from the exit status.
        EXPECT_NE(check.out.find("RSA key ok"), std::string::npos) << name << check.out << check.err;
    }
    // The hash file covers the first section's key only, even though this run made two pairs.
    const it::RunResult digest = it::Run({"openssl", "dgst", "-sha256", "-binary", dir / "tim_hashinput.bin"});
    EXPECT_EQ(Bytes(digest.out), it::ReadFile(dir / "k.hash"));

    // The BLF reader takes the file as the board's key file.
    it::ScopedProgramFolder program(dir.path());
    const std::string board = blftest::CopyBoard(dir, "board_trusted_rsa2048.blf");
    CBlfParser parser;
    // The key file is set before Parse, so the board is parsed with these keys and the lists below
    // can be matched to the file's words.
    parser.SetSignatureKeyFile(keyBlf);
    ASSERT_TRUE(blftest::Parse(parser, board));
    const CTimDescriptor& tim = parser.GetTimDescriptor();
    // dynamic_cast gives null for a missing key as well as for one of another type, so the single
    // ASSERT below covers both before the pointers are used.
    const auto* signer = dynamic_cast<const CRSAKey*>(tim.GetDigitalSignature().GetKey());
    const auto* dtim = dynamic_cast<const CRSAKey*>(tim.GetDtimKey());
    ASSERT_TRUE(signer && dtim);
    EXPECT_EQ(signer->ModulusList(), WordTexts(modulus));
    EXPECT_EQ(signer->GetKeySize(), 2048u);
    // The two moduli were shown to differ above, so a reader that swapped the sections would fail
    // here.
    EXPECT_EQ(dtim->ModulusList(), WordTexts(blf.blocks.at(kDtim).at("RSA_System_Modulus")));
    // The zero word the native build lists for its second pair must survive loading, as it is part
    // of the exponent's word list.
    EXPECT_EQ(dtim->PublicExponentList(), (WordList{"0x00010001", "0x00000000"}));

    const std::vector<uint8_t> bytes = blftest::BuildTimBytes(parser);
    // A 2048-bit signature takes 2048 / 8 = 256 bytes at the end of the TIM. The check keeps the
    // iterator arithmetic below inside the vector and leaves at least one signed byte. The TIM
    // stores the signature least significant byte first, so it is read backwards for openssl.
    ASSERT_GT(bytes.size(), 256u);
    it::WriteFile(dir / "tbs.bin", std::vector<uint8_t>(bytes.begin(), bytes.end() - 256));
    it::WriteFile(dir / "sig.bin", std::vector<uint8_t>(bytes.rbegin(), bytes.rbegin() + 256));  // big-endian
    // Success here ties the steps together: the private words from the key BLF made a signature
    // that the public half of the same section accepts.
    const it::RunResult verify = it::Run({"openssl", "dgst", "-sha256", "-verify", dir / "tim_pub.pem", "-signature",
                                          dir / "sig.bin", dir / "tbs.bin"});
    EXPECT_NE(verify.out.find("Verified OK"), std::string::npos) << verify.out << verify.err;
}

// Line counts of the component blocks per build and mode.
TEST(Keysmith, KeyBlfLayoutPerBuildAndMode)
{
    // Builds differ in the second section's exponent, listed per row, and in how the private key
    // is padded, which is chosen from `program` further down.
    struct Case {
        const char* program;
        bool twoKeys;
        Words dtimExponent;
    };
    const Case cases[] = {
        {kNative, false, {{1, 0x10001}}},
        {kNative, true, {{1, 0x10001}, {2, 0}}},  // the second key pair lists its zero word
        {kDesktop, false, {{1, 0x10001}}},
        {kDesktop, true, {{1, 0x10001}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.twoKeys ? " -d" : ""));
        // A fresh folder per row keeps an earlier k.blf from passing for the output of a run that
        // wrote none.
        it::TempDir dir;
        std::vector<std::string> args = {"-s", "1024", "-f", dir / "k.blf", "-h", "SHA-160"};
        if (c.twoKeys)
            args.push_back("-d");
        const it::RunResult run = Keysmith(c.program, args);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        const KeyBlf blf = ReadKeyBlf(dir / "k.blf");
        // The skeleton is the same with and without -d, because both sections are written in
        // either mode.
        EXPECT_EQ(blf.skeleton, ExpectedSkeleton("SHA-160", 1024));
        EXPECT_EQ(blf.blocks.at(kSignature).at("RSA_Public_Exponent"), (Words{{1, 0x10001}}));
        EXPECT_EQ(blf.blocks.at(kDtim).at("RSA_Public_Exponent"), c.dtimExponent);
        for (const char* section : {kSignature, kDtim}) {
            const Words& modulus = blf.blocks.at(section).at("RSA_System_Modulus");
            // 1024 / 32 = 32 words. This is an ASSERT because the loop below only visits the words
            // that are there and would pass on a short list.
            ASSERT_EQ(modulus.size(), 32u);
            const Words& d = blf.blocks.at(section).at("RSA_Private_Key");
            // The private exponent can be shorter than the modulus, so its length is not fixed. It
            // must not be empty, since back() is called on it below.
            ASSERT_FALSE(d.empty());
            // Positions count from 1 without gaps or repeats: index 0 holds #1 and index 31 holds
            // #32.
            for (size_t i = 0; i < modulus.size(); ++i)
                EXPECT_EQ(modulus[i].first, static_cast<int>(i + 1));
            for (size_t i = 0; i < d.size(); ++i)
                EXPECT_EQ(d[i].first, static_cast<int>(i + 1));
            // This compares pointers, which works because the rows store kNative itself. Words run
            // from least to most significant, so back() is the top one. A top limb of
            // 0x0000000012345678 ends in the words 0x12345678, 0x00000000 and still passes, as
            // only one of the two must be nonzero.
            if (c.program == kNative) {
                // Whole 64-bit limbs: an even count, the top limb nonzero.
                EXPECT_EQ(d.size() % 2, 0u);
                EXPECT_TRUE(d.back().second != 0 || d[d.size() - 2].second != 0);
            } else {
                // This build writes no padding word, so the last word must be nonzero and the
                // count may be odd.
                EXPECT_NE(d.back().second, 0u);
            }
        }
        const bool same = blf.blocks.at(kSignature).at("RSA_System_Modulus") ==
                          blf.blocks.at(kDtim).at("RSA_System_Modulus");
        // Without -d one key pair fills both sections, so the moduli must be equal; with -d they
        // must not be.
        EXPECT_EQ(same, !c.twoKeys);
        RunOracle(dir / "k.blf", dir.path());  // every block's words form the key
        // No -o was given, so no hash file may appear.
        EXPECT_FALSE(std::filesystem::exists(dir / "k.hash"));
    }
}

// The key-hash file is the digest of the tag, the modulus words and the
// exponent words zero-padded to as many words, built here from the key
// BLF's words and digested by openssl.
TEST(Keysmith, KeyHashFileIsTheDigestOfTagModulusAndExponent)
{
    // `tag`, `digest` and `size` belong to the row's own hash and key size. Changing `hash` or
    // `bits` means changing them as well.
    struct Case {
        const char* program;
        const char* hash;
        int bits;
        uint32_t tag;
        const char* digest;
        size_t size;
    };
    const Case cases[] = {
        {kNative, "SHA-160", 2048, 0xA200, "-sha1", 20},
        {kNative, "SHA-256", 1024, 0xA110, "-sha256", 32},
        {kDesktop, "SHA-160", 1024, 0xA100, "-sha1", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.hash);
        it::TempDir dir;
        const it::RunResult run = Keysmith(c.program, {"-h", c.hash, "-o", dir / "k.hash", "-s",
                                                       std::to_string(c.bits), "-f", dir / "k.blf"});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        const KeyBlf blf = ReadKeyBlf(dir / "k.blf");
        const size_t n = static_cast<size_t>(c.bits / 32);
        // Index 0 is the tag, 1 to n the modulus and n + 1 to 2n the exponent. For 1024 bits n is
        // 32, giving 65 words or 260 bytes. The zero fill supplies the exponent's padding.
        std::vector<uint32_t> words(2 * n + 1, 0);
        words[0] = c.tag;
        // Positions count from 1, so they index straight past the tag. Exponent word #1 lands at n
        // + 1, which is 33 for a 1024-bit key.
        for (const auto& [position, value] : blf.blocks.at(kSignature).at("RSA_System_Modulus"))
            words[static_cast<size_t>(position)] = value;
        for (const auto& [position, value] : blf.blocks.at(kSignature).at("RSA_Public_Exponent"))
            words[n + static_cast<size_t>(position)] = value;
        std::vector<uint8_t> input;
        // Each word goes out least significant byte first, whatever the host's byte order: 0xA200
        // becomes 00 A2 00 00.
        for (uint32_t w : words)
            for (int shift = 0; shift < 32; shift += 8)
                input.push_back(static_cast<uint8_t>(w >> shift));
        it::WriteFile(dir / "input.bin", input);
        const it::RunResult digest = it::Run({"openssl", "dgst", c.digest, "-binary", dir / "input.bin"});
        // Fixing the length first means an openssl run that printed nothing cannot match an empty
        // hash file.
        ASSERT_EQ(digest.out.size(), c.size);
        EXPECT_EQ(it::ReadFile(dir / "k.hash"), Bytes(digest.out));
    }
}

// Directory order is unspecified, so the names are sorted to be comparable with a fixed list. Only
// the top level is listed.
std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Refusals, run as processes: the lines printed, the exit status and the
// files left in the folder. "@" in an argument stands for the test folder.
TEST(Keysmith, OptionErrorsAndFailedSteps)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> lines;  // printed in this order
        std::vector<std::string> files;  // the folder afterwards ("old" is there before)
    };
    const std::string usage = "Invalid parameters\n[s]: RSA keysize in bits ,user can set it as 1024 or 2048\n";
    const std::string parseFailed = "ParseCommandLine failed\n";
    const std::string genFailed = "GenerateRSAKeyPair failed\n";
    // The steps run in order and a later failure does not undo an earlier one: when the hash file
    // cannot be opened the run exits with 1, yet k.blf stays.
    const Case cases[] = {
        {{}, 1, {usage}, {"old"}},
        {{"-s"}, 1, {usage}, {"old"}},
        {{"-s", "4096", "-f", "@/k.blf", "-h", "SHA-256"},
         1,
         {"\n  Error: Command line option s is not invalid , you can only input 1024 or 2048", parseFailed},
         {"old"}},
        {{"-s", "1024", "-f", "@/k.blf", "-h", "sha-256"},
         1,
         {"\n  Error: Command line option h is not invalid , you can only input SHA-160 or SHA-256", parseFailed},
         {"old"}},
        {{"-s", "1024", "-f", "@/k.blf", "-h", "SHA-256", "-x"},
         1,
         {"\n  Error: Command line option -x is invalid!\n", parseFailed},
         {"old"}},
        {{"-s", "1024", "-f", "@/k.blf", "-h", "SHA-256", "-o"},  // the letter last: no value
         1,
         {"\n  Error: Command line option -o is invalid!\n", parseFailed},
         {"old"}},
        {{"-s", "1024", "-f", "@/k.blf"}, 1, {"User must set Hash Algorithm ID for h parameter\n"}, {"old"}},
        {{"-s", "1024", "-h", "SHA-256"}, 1, {" failed\n  ! could not open  for writing", genFailed}, {"old"}},
        {{"-s", "1024", "-h", "SHA-256", "-f", "@/none/k.blf"},
         1,
         {" failed\n  ! could not open @/none/k.blf for writing", genFailed},
         {"old"}},
        // No -s: no key pair; the old key BLF stays and nothing else is left.
        {{"-f", "@/old", "-h", "SHA-256"}, 1, {" ok\n Writing file @/old....\n", genFailed}, {"old"}},
        {{"-s", "1024", "-f", "@/k.blf", "-h", "SHA-256", "-o", "@/none/k.hash"},
         1,
         {"GenerateRSAKeyPair successfully for @/k.blf\n", " failed  ! could not open @/none/k.hash for writing\n",
          "OutputHash failed\n"},
         {"k.blf", "old"}},
        // The hash file may not be the key BLF: nothing is written.
        {{"-s", "1024", "-f", "@/old", "-h", "SHA-256", "-o", "@/./old"},
         1,
         {"\n  Error: the key hash file @/./old is the key BLF\n"},
         {"old"}},
        {{"-s", "1024", "-f", "@/k.blf", "-h", " \tSHA-256 \r\n"},  // trimmed
         0,
         {"GenerateRSAKeyPair successfully for @/k.blf\n"},
         {"k.blf", "old"}},
    };
    for (const Case& c : cases) {
        it::TempDir dir;
        // The search starts from the beginning after every replacement, so the loop ends only if
        // the temp folder's own path holds no "@".
        auto expand = [&](std::string text) {
            for (size_t at; (at = text.find('@')) != std::string::npos;)
                text.replace(at, 1, dir.path());
            return text;
        };
        std::vector<std::string> args;
        std::string trace;
        for (const std::string& a : c.args) {
            args.push_back(expand(a));
            trace += a + " ";
        }
        SCOPED_TRACE(trace);
        // Written before the run, so rows that name it as an output show whether a refusal leaves
        // existing content alone.
        it::WriteText(dir / "old", "old key\n");
        const it::RunResult run = Keysmith(kNative, args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        // rfind with position 0 matches only at the start, so the banner must come first in failed
        // runs too.
        EXPECT_EQ(run.out.rfind("\nKeysmith version: 4.9.1.3\nKeysmith  Date: 2021-9-7\n\n", 0), 0u) << run.out;
        // The next search begins where the last match began, which enforces the order. After a
        // missing line `from` stays put, so the remaining lines are still looked for.
        size_t from = 0;
        for (const std::string& line : c.lines) {
            const size_t at = run.out.find(expand(line), from);
            EXPECT_NE(at, std::string::npos) << "missing: " << line << "\nin:\n" << run.out;
            from = at == std::string::npos ? from : at;
        }
        // The exact list also catches leftovers, such as a temporary file from a failed step.
        EXPECT_EQ(FolderNames(dir.path()), c.files);
        EXPECT_EQ(it::ReadText(dir / "old"), "old key\n");
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

// A key BLF or hash file the caller may not write is refused, not replaced
// (as root the check runs as an unprivileged user).
TEST(Keysmith, FilesTheCallerMayNotWriteAreNotReplaced)
{
    it::TempDir dir;
    for (const char* name : {"ro.blf", "ro.hash"}) {
        it::WriteText(dir / name, "keep\n");
        ::chmod((dir / name).c_str(), 0444);
    }
    const std::string blf = dir / "ro.blf";
    const std::string hash = dir / "ro.hash";
    const std::string fresh = dir / "k.blf";
    EXPECT_TRUE(it::RunUnprivileged(dir.path(), [&] {
        const it::RunResult toBlf = Keysmith(kNative, {"-s", "1024", "-f", blf, "-h", "SHA-256"});
        // The key BLF goes to a new name so that step can succeed. The "OutputHash failed" text
        // then shows that the read-only hash file caused the exit status.
        const it::RunResult toHash = Keysmith(kNative, {"-s", "1024", "-f", fresh, "-h", "SHA-256", "-o", hash});
        return toBlf.exitCode == 1 && toHash.exitCode == 1 &&
               toHash.out.find("OutputHash failed") != std::string::npos;
    }));
    // Renaming a new file over a read-only one needs write access to the folder only, so the exit
    // status proves too little and the contents are compared as well.
    EXPECT_EQ(it::ReadText(blf), "keep\n");
    EXPECT_EQ(it::ReadText(hash), "keep\n");
}

}  // namespace
