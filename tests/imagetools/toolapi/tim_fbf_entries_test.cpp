/*
 * Runs the TIM and FBF entry functions end to end on a small board written to a temp folder, and
 * checks their results with openssl, byte comparisons and the captured console text. The fixture
 * gives each test a program folder, a board folder and the board's BLF. The entries share one
 * process-wide engine, reached through GetImagePreparer, so several tests call them repeatedly to
 * see that an earlier call does not affect a later one. A signed TIM comes either straight from
 * NTimBuilder or in two steps: a hash entry writes the unsigned TIM and CreateSignedTimFile joins
 * it with a signature made outside.
 */
#include "imagetools/toolapi/tim_fbf_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imagetools/base/bin_file_reader.h"
#include "imagetools/flash/fbf_file.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/imgprep_fixture.h"
#include "support/test_support.h"
#include "toolapi_fixture.h"

namespace fs = std::filesystem;
using toolapi_test::CapturedStdout;

namespace tim_fbf_entries_test {

// Printed ahead of the message when an entry fails on an exception. The tests append the expected
// text directly to it, so the message has to follow at once.
constexpr const char* kGuardLine = "\nZMRBHD exception:\n";

// Member order matters: scoped takes the path of program, so program must be declared first, and
// as members are destroyed in reverse, scoped ends before the folder it refers to. SetUp writes a
// fresh default board for each test; tests that need another layout overwrite blf.
class TimFbfEntries : public testing::Test {
protected:
    void SetUp() override { blf = imgtest::WriteBoard(boards.path(), imgtest::BoardText()); }

    std::string DsKey() const { return imgtest::DataPath("test_ds_rsa2048.pem"); }

    it::TempDir program;
    it::TempDir boards;
    it::ScopedProgramFolder scoped{program.path()};
    std::string blf;
};

// The RSA modulus of a PEM key as openssl reads it, least significant byte
// first (the order of the TIM's key words).
std::vector<uint8_t> ModulusLe(const std::string& pem)
{
    const it::RunResult r = it::Run({"openssl", "rsa", "-in", pem, "-noout", "-modulus"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string hex = r.out.substr(r.out.find('=') + 1);
    hex.erase(hex.find_last_not_of("\n") + 1);
    std::vector<uint8_t> bytes;
    // Walks from the end two digits at a time, so the hex 0A0B0C gives the bytes 0C, 0B, 0A. The i
    // >= 2 test also stops the unsigned i from wrapping below zero on an empty or odd-length
    // string.
    for (size_t i = hex.size(); i >= 2; i -= 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i - 2, 2), nullptr, 16)));
    return bytes;
}

bool Contains(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part)
{
    // std::search finds an empty pattern at the very start, so without the first test an empty
    // modulus, as left by a failed openssl run, would count as found.
    return !part.empty() && std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// An earlier run's folder is replaced whole; a folder that holds anything
// else is the user's and is refused, as it is, before the board is read.
TEST_F(TimFbfEntries, DoPlateforgeReplacesTheOutputFolderWithTheFbfFolder)
{
    const std::string output = boards / "fbf_out";
    fs::create_directories(output + "/old");
    it::WriteText(output + "/old/stale.txt", "not a run's");
    // Starts as the opposite of the expected result, so a call that never assigns ok cannot pass.
    bool ok = true;
    std::string out = CapturedStdout([&] { ok = DoPlateforge(blf.c_str(), output.c_str()); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "Refusing to replace the folder " + output + ": it holds old, which no FBF folder of a run holds\n");
    EXPECT_EQ(it::ReadText(output + "/old/stale.txt"), "not a run's");

    // With old gone, just BinFile.bin is left, a name that a run's own folder holds too, so the
    // replacement is now allowed.
    fs::remove_all(output + "/old");
    it::WriteText(output + "/BinFile.bin", "from an earlier run");
    // Taken before the run because the entries in the container are named by the path they had in
    // the temp folder, although the container itself is moved away.
    const std::string temp = GetImagePreparer().m_TempFolder;
    out = CapturedStdout([&] { ok = DoPlateforge(blf.c_str(), output.c_str()); });
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find("Complete to prepare fbf files for download\n"), std::string::npos);
    EXPECT_NE(it::ReadText(output + "/BinFile.bin"), "from an earlier run");
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(GetImagePreparer().m_InstanceParam, nullptr);

    // The moved container still holds the FBF file, which splits back into
    // the board's images byte for byte (eMMC addresses count 512-byte blocks).
    CBinFileReader reader;
    std::vector<std::string> names;
    ASSERT_TRUE(reader.LoadIndex(output + "/BinFile.bin", names));
    const std::string fbfEntry = temp + "/FBF_h.bin";
    ASSERT_EQ(std::count(names.begin(), names.end(), fbfEntry), 1);
    std::vector<uint8_t> entry(1 << 20);
    // The count that Read returns trims the buffer to the entry's real length. An entry is cut at
    // 1 MiB here, so a board with larger images needs a larger buffer.
    entry.resize(reader.Read(entry.data(), 1, entry.size(), fbfEntry));
    ASSERT_GT(entry.size(), 4u);
    EXPECT_EQ(std::string(entry.begin(), entry.begin() + 4), "DFBF");
    fs::create_directories(boards / "split");
    const std::string fbf = boards / "split/FBF.bin";
    // The four bytes DFBF belong to the container entry, not to the FBF file, so SplitFbfImages
    // gets the bytes after them.
    it::WriteFile(fbf, std::vector<uint8_t>(entry.begin() + 4, entry.end()));
    const auto images = imgtest::SplitFbfImages(fbf);
    // The keys are block addresses: the OBM's flash entry address 0x400000 divided by 512 gives
    // 0x2000.
    const std::map<uint32_t, std::string> expected = {{0x2000, "obm.bin"}, {0x2800, "qsm.bin"}, {0x3000, "tz.bin"},
                                                      {0x4000, "uboot.bin"}, {0x8000, "rootfs.bin"}};
    for (const auto& [address, name] : expected) {
        ASSERT_TRUE(images.count(address)) << name;
        const auto want = it::ReadFile(boards / ("boot/" + name));
        auto got = images.at(address);
        // Rounds up to whole 4-byte words: 3000 stays 3000 and 3001 becomes 3004. The padding is
        // cut off before the bytes are compared.
        EXPECT_EQ(got.size(), (want.size() + 3) / 4 * 4) << name;  // whole words
        got.resize(want.size());
        EXPECT_EQ(got, want) << name;
    }
}

// Every case must return false with its own text in the output, and the files put into kept and
// the work folder beforehand must still be there after all five.
TEST_F(TimFbfEntries, DoPlateforgeFailuresReportFalse)
{
    const std::string work = GetImagePreparer().m_WorkFolder;
    fs::create_directories(work);
    it::WriteText(work + "/program.txt", "x");
    const std::string kept = boards / "kept";
    fs::create_directories(kept);
    it::WriteText(kept + "/BinFile.bin", "x");
    // A BLF that cannot be prepared leaves the output folder alone; a folder
    // that cannot be put in place (no parent) is a failure, not a success.
    const struct {
        std::string blf;
        std::string output;
        const char* line;
    } cases[] = {{boards / "missing.blf", kept, kGuardLine},
                 {blf, boards / "no/such/parent/out", "failed"},
                 // Never the folder that holds the made files (the work
                 // folder, whose files stay).
                 {blf, work, "may not be the temp folder"},
                 {blf, GetImagePreparer().m_TempFolder + "/", "may not be the temp folder"},
                 {blf, "", "may not be the temp folder"}};
    for (const auto& c : cases) {
        bool ok = true;
        const std::string out = CapturedStdout([&] { ok = DoPlateforge(c.blf.c_str(), c.output.c_str()); });
        EXPECT_FALSE(ok) << c.output;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    EXPECT_TRUE(fs::exists(kept + "/BinFile.bin"));
    EXPECT_TRUE(fs::exists(work + "/program.txt"));
    EXPECT_FALSE(fs::exists(boards / "no/such/parent/out"));
}

// The TIM is signed with the BLF's key, or with the key of a key file that
// exists (a missing one is passed over); the output folder gets the TIM
// files only.
TEST_F(TimFbfEntries, NTimBuilderMakesSignedTimAndCopiesTimFiles)
{
    const std::string otherKey = imgtest::DataPath("test_dtim_rsa2048.pem");
    const std::string keyFile = boards / "ds.keys";
    it::WriteText(keyFile, imgtest::KeySection("Digital_Signature_Data", otherKey) + "\n" +
                               imgtest::KeySection("DTIM_Keys_Data", otherKey));
    const std::string missingKeyFile = boards / "none.keys";
    // The c_str pointers in the table point into missingKeyFile and keyFile, so those strings must
    // outlive the loop. signingKey is the key whose public half must verify the TIM: rows one and
    // two expect the BLF's own key, the third the key from the key file.
    const struct {
        const char* keyFile;
        std::string signingKey;
    } cases[] = {{nullptr, DsKey()}, {missingKeyFile.c_str(), DsKey()}, {keyFile.c_str(), otherKey}};
    for (const auto& c : cases) {
        const std::string folder = boards / "tims";
        fs::remove_all(folder);
        bool ok = false;
        const std::string out =
            CapturedStdout([&] { ok = NTimBuilder(blf.c_str(), folder.c_str(), 0, false, c.keyFile); });
        ASSERT_TRUE(ok) << out;
        EXPECT_NE(out.find("\nTimBuilder  Successfully.....\n"), std::string::npos);
        // The key file served this run only.
        EXPECT_FALSE(GetImagePreparer().m_BlfParser.IsKeyFileSet());
        // The TIM is made in the board's out folder and the output folder holds a copy, so
        // comparing the two lets one signature check serve for both.
        const auto tim = it::ReadFile(boards / "out/tim.bin");
        EXPECT_EQ(it::ReadFile(folder + "/tim.bin"), tim);
        EXPECT_TRUE(imgtest::OpensslVerifiesTim(tim, imgtest::PublicPem(boards.path(), c.signingKey), boards.path()))
            << c.signingKey;
        EXPECT_FALSE(fs::exists(folder + "/obm.bin"));
    }
}

// The processor type is unknown, so the BLF is rejected before a TIM is made. The call must return
// false without a TimBuilder line of its own and must not leave an output folder behind.
TEST_F(TimFbfEntries, NTimBuilderWithUnreadableBlfFailsWithoutItsOwnMessage)
{
    it::WriteText(boards / "bad.blf", "[TIM_Configuration]\nProcessor_Type = NOSUCH\n");
    bool ok = true;
    const std::string out = CapturedStdout(
        [&] { ok = NTimBuilder((boards / "bad.blf").c_str(), (boards / "t").c_str(), 1, true, nullptr); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out.find("TimBuilder"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(boards / "t"));
}

// On NAND and SPI-NOR the OBM less than a block after the TIM follows it in
// the TIM file, at its own offset behind 0xFF bytes; on eMMC, or without
// the flag, the TIM file is the TIM alone.
TEST_F(TimFbfEntries, NTimBuilderAppendsTheObmToTheTimOnNandAndSpiNor)
{
    // Image 1's erase size shrinks to 0x2000 and image 2, the OBM, moves to flash address 0x2000,
    // so the OBM lies close enough behind the TIM to be appended.
    std::string board = imgtest::Replace(imgtest::BoardText(), "1_Image_Erase_Size = 0x20000",
                                         "1_Image_Erase_Size = 0x2000");
    board = imgtest::Replace(board, "2_Image_Flash_Entry_Address = 0x400000", "2_Image_Flash_Entry_Address = 0x2000");
    for (const char* family : {"NAND", "SPI-NOR", "eMMC"}) {
        SCOPED_TRACE(family);
        blf = imgtest::WriteBoard(boards.path(),
                                  imgtest::Replace(board, "Flash_Family = eMMC", std::string("Flash_Family = ") + family));
        const std::string folder = boards / "tims";
        // Indexed by the append flag: files[0] is the TIM alone and serves as the base for the
        // expected files[1]. This relies on two builds of the same BLF giving identical bytes,
        // signature included.
        std::vector<uint8_t> files[2];
        for (int append : {0, 1}) {
            fs::remove_all(folder);
            bool ok = false;
            const std::string out =
                CapturedStdout([&] { ok = NTimBuilder(blf.c_str(), folder.c_str(), append, false, nullptr); });
            ASSERT_TRUE(ok) << out;
            files[append] = it::ReadFile(boards / "out/tim.bin");
            // The copy is made after the OBM was appended.
            EXPECT_EQ(it::ReadFile(folder + "/tim.bin"), files[append]);
        }
        const std::vector<uint8_t>& tim = files[0];
        ASSERT_LT(tim.size(), 0x2000u);
        EXPECT_TRUE(imgtest::OpensslVerifiesTim(tim, imgtest::PublicPem(boards.path(), DsKey()), boards.path()));
        std::vector<uint8_t> want = tim;
        if (std::string(family) != "eMMC") {
            // Pads up to the OBM's offset: a TIM of 0x900 bytes would get 0x1700 bytes of 0xFF,
            // and the OBM then starts at 0x2000. The size check above matters here, as resize
            // would cut a longer TIM. On eMMC nothing is added, so both files must be equal.
            want.resize(0x2000, 0xFF);
            const auto obm = it::ReadFile(boards / "boot/obm.bin");
            want.insert(want.end(), obm.begin(), obm.end());
        }
        EXPECT_EQ(files[1].size(), want.size());
        EXPECT_TRUE(files[1] == want);
    }
}

// The TIM's partition is the BLF's own, not one an earlier run of the
// process left behind.
TEST_F(TimFbfEntries, NTimBuilderAppendsTheObmAfterAnotherBoardsPreparation)
{
    // The eMMC board goes through the shared engine first. The NAND board built after it differs
    // in its partition number, 0 instead of 1, so a value carried over from the first run would be
    // the wrong one.
    const std::string output = boards / "fbf_out";
    std::string out = CapturedStdout([&] { EXPECT_TRUE(DoPlateforge(blf.c_str(), output.c_str())); });
    std::string board = imgtest::Replace(imgtest::BoardText(), "Flash_Family = eMMC", "Flash_Family = NAND");
    board = imgtest::Replace(board, "_Partition_Number = 1", "_Partition_Number = 0");
    board = imgtest::Replace(board, "1_Image_Erase_Size = 0x20000", "1_Image_Erase_Size = 0x2000");
    board = imgtest::Replace(board, "2_Image_Flash_Entry_Address = 0x400000", "2_Image_Flash_Entry_Address = 0x2000");
    const std::string nand = imgtest::WriteBoard(boards.path(), board, "nand.blf");
    bool ok = false;
    out = CapturedStdout([&] { ok = NTimBuilder(nand.c_str(), nullptr, 1, false, nullptr); });
    ASSERT_TRUE(ok) << out;
    const auto tim = it::ReadFile(boards / "out/tim.bin");
    const auto obm = it::ReadFile(boards / "boot/obm.bin");
    // The exact size has to hold before std::equal, which reads obm.size() bytes from offset
    // 0x2000 without a bound of its own.
    ASSERT_EQ(tim.size(), 0x2000 + obm.size());
    EXPECT_TRUE(std::equal(obm.begin(), obm.end(), tim.begin() + 0x2000));
}

// With the enable-all flag a disabled OBM is appended to the TIM as well,
// and the disabled DTIM of the image map is made and copied too.
TEST_F(TimFbfEntries, NTimBuilderEnablesAllImagesOnlyWhenAsked)
{
    std::string board = imgtest::Replace(imgtest::BoardText(), "Flash_Family = eMMC", "Flash_Family = NAND");
    board = imgtest::Replace(board, "1_Image_Erase_Size = 0x20000", "1_Image_Erase_Size = 0x2000");
    board = imgtest::Replace(board, "2_Image_Flash_Entry_Address = 0x400000", "2_Image_Flash_Entry_Address = 0x2000");
    // With image 2 disabled, whether the OBM ends up behind the TIM depends on the enable-all flag
    // alone, as append is 1 in both passes.
    blf = imgtest::WriteBoard(boards.path(), imgtest::Replace(board, "2_Image_Enable = 1", "2_Image_Enable = 0"));
    const std::string dtimPub = imgtest::PublicPem(boards.path(), imgtest::DataPath("test_dtim_rsa2048.pem"));
    const auto obm = it::ReadFile(boards / "boot/obm.bin");
    for (bool all : {false, true}) {
        SCOPED_TRACE(all);
        const std::string folder = boards / (all ? "all" : "enabled");
        bool ok = false;
        const std::string out = CapturedStdout([&] { ok = NTimBuilder(blf.c_str(), folder.c_str(), 1, all, nullptr); });
        ASSERT_TRUE(ok) << out;
        const auto file = it::ReadFile(folder + "/tim.bin");
        ASSERT_GT(file.size(), 56u);
        // The size is tested first because begin() + 0x2000 is valid just when the file is long
        // enough. The result is compared with all: the OBM is there with the flag and absent
        // without it.
        EXPECT_EQ(file.size() > 0x2000 && std::equal(obm.begin(), obm.end(), file.begin() + 0x2000), all);
        EXPECT_EQ(file.size(), all ? 0x2000 + obm.size() : file.size());

        std::set<std::string> copied = {"tim.bin", "DTim.Primary"};
        if (all)
            copied.insert("DTim.CP");
        EXPECT_EQ(toolapi_test::Tree(folder), copied);
        // tim.bin is taken out because the board's DS key signs it, while the loop checks
        // signatures against the DTIM key.
        copied.erase("tim.bin");
        for (const std::string& dtim : copied) {
            EXPECT_TRUE(imgtest::OpensslVerifiesTim(it::ReadFile(folder + "/" + dtim), dtimPub, boards.path())) << dtim;
        }
    }
}

// Each DDR/flash pairing's TIM and DTIM files are copied with the board's
// own.
TEST_F(TimFbfEntries, NTimBuilderCopiesThePerVendorDdrTimFiles)
{
    // With this image type the DTIM comes out as DTim.PPsetting instead of the DTim.Primary of the
    // default board.
    std::string board = imgtest::Replace(imgtest::BoardText(), "1_Image_Type = PRIMARYIMAGE",
                                         "1_Image_Type = PPSETINGIMAG");
    board = imgtest::Replace(board, "WRITE = <0xD4282800, 0x1>",
                             "WRITE = <0xD4282800, 0x1>\nPP_TABLEHEADER = <0x10, 0x14, 0x18>\nPP_WRITE = <1, 2, 3>");
    // The one pairing added here gives one extra TIM and one extra DTIM, told from the board's own
    // by their name prefix, so four files are expected in the output folder.
    blf = imgtest::WriteBoard(boards.path(),
                              imgtest::WithVendorDdr(board, {"0x0104"}, {"1", "0x0104", "4"}, {"0x100000000"}));
    const std::string folder = boards / "tims";
    bool ok = false;
    const std::string out = CapturedStdout([&] { ok = NTimBuilder(blf.c_str(), folder.c_str(), 0, false, nullptr); });
    ASSERT_TRUE(ok) << out;
    // The pairing of DDR 0x0104 (Samsung 2 GB) with flash 4.
    const std::map<std::string, std::string> copies = {{"tim.bin", "out/tim.bin"},
                                                       {"DDR_SAMSUNG_2.0G4_tim.bin", "out/DDR_SAMSUNG_2.0G4_tim.bin"},
                                                       {"DTim.PPsetting", "boot/DTim.PPsetting"},
                                                       {"DDR_SAMSUNG_2.0G4_DTim.PPsetting",
                                                        "boot/DDR_SAMSUNG_2.0G4_DTim.PPsetting"}};
    std::set<std::string> names;
    for (const auto& [name, source] : copies) {
        names.insert(name);
        EXPECT_EQ(it::ReadFile(folder + "/" + name), it::ReadFile(boards / source)) << name;
    }
    EXPECT_EQ(toolapi_test::Tree(folder), names);
    const auto vendorTim = it::ReadFile(folder + "/DDR_SAMSUNG_2.0G4_tim.bin");
    // A vendor TIM that merely repeated the board's TIM would pass the signature check, so it must
    // also differ from it.
    EXPECT_NE(vendorTim, it::ReadFile(folder + "/tim.bin"));
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(vendorTim, imgtest::PublicPem(boards.path(), DsKey()), boards.path()));
}

// The output is the unsigned TIM followed by a 256-byte signature field. A shorter signature is
// filled up with zeros at the end and a longer one is refused.
TEST_F(TimFbfEntries, CreateSignedTimFileJoinsTimAndSignature)
{
    const std::vector<uint8_t> timNoDs = it::RandomBytes(300, 7);
    it::WriteFile(boards / "nods.bin", timNoDs);
    const std::vector<uint8_t> full = it::RandomBytes(256, 8);
    const struct {
        std::vector<uint8_t> signature;
        int reverse;
        std::vector<uint8_t> tail;  // what follows the TIM in the output
    } cases[] = {
        {full, 0, full},
        {std::vector<uint8_t>(full.begin(), full.end() - 1), 0,
         [&] {
             auto t = std::vector<uint8_t>(full.begin(), full.end() - 1);
             t.push_back(0);
             return t;
         }()},
        {{1, 2, 3}, 1,
         [] {
             // Reversal comes before filling up: 1, 2, 3 becomes 3, 2, 1 followed by 253 zeros,
             // not 253 zeros followed by 3, 2, 1.
             std::vector<uint8_t> t(256, 0);
             t[0] = 3, t[1] = 2, t[2] = 1;
             return t;
         }()},
    };
    const std::string output = boards / "signed.bin";
    for (const auto& c : cases) {
        it::WriteFile(boards / "sig.bin", c.signature);
        ASSERT_TRUE(CreateSignedTimFile(blf.c_str(), (boards / "nods.bin").c_str(), (boards / "sig.bin").c_str(), 100,
                                        c.reverse, output.c_str()));
        std::vector<uint8_t> want = timNoDs;
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(it::ReadFile(output), want) << c.signature.size();
    }

    // 257 bytes are refused, and the earlier output stays as it was rather
    // than becoming a TIM without its signature.
    const auto before = it::ReadFile(output);
    it::WriteFile(boards / "sig.bin", it::RandomBytes(257, 9));
    bool ok = true;
    const std::string out = CapturedStdout([&] {
        ok = CreateSignedTimFile(blf.c_str(), (boards / "nods.bin").c_str(), (boards / "sig.bin").c_str(), 101, 0,
                                 output.c_str());
    });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find(std::string(kGuardLine) + "Your signature file size is invalid!!!\n\n"), std::string::npos)
        << out;
    EXPECT_EQ(it::ReadFile(output), before);
}

// Bad arguments must be caught before the BLF is parsed, hence the check that "Parse blf" is not
// printed, even in the last row, where the BLF itself is good.
TEST_F(TimFbfEntries, CreateSignedTimFileArgumentErrors)
{
    const std::string nods = boards / "nods.bin";
    it::WriteFile(nods, {1});
    const std::string sig = boards / "sig.bin";
    it::WriteFile(sig, {2});
    const std::string missing = boards / "missing.blf";
    const std::string header = boards / "h.bin";
    const std::string noSig = boards / "nosig.bin";
    const struct {
        const char* blf;
        const char* sig;
        // 100 goes with the TIM of CreateTimHash and 101 with that of CreateFbfTimHash; both kinds
        // require the last argument, the name of the file to write.
        uint32_t kind;
        const char* header;
        std::string text;
    } cases[] = {
        {nullptr, sig.c_str(), 100, header.c_str(),
         "pszBlfFile and pszTimNoDSFile and pszSignedFile parameter must be set !!!, your input is NULL"},
        // Checked before the BLF is read: the BLF does not exist.
        {missing.c_str(), sig.c_str(), 100, nullptr,
         "pszTIMHeaderFile parameter must be set when generate DKBTim or FBFTim file!!!, your input is NULL"},
        {missing.c_str(), sig.c_str(), 101, nullptr, "pszTIMHeaderFile parameter must be set"},
        {blf.c_str(), noSig.c_str(), 100, header.c_str(), "Open file " + noSig + " failed."},
    };
    for (const auto& c : cases) {
        bool ok = true;
        const std::string out = CapturedStdout(
            [&] { ok = CreateSignedTimFile(c.blf, nods.c_str(), c.sig, c.kind, 0, c.header); });
        EXPECT_FALSE(ok) << c.text;
        EXPECT_NE(out.find(kGuardLine + c.text), std::string::npos) << out;
        EXPECT_EQ(out.find("Parse blf"), std::string::npos) << out;
    }
}

// The TIM without signature made by the hash entries, signed by openssl as
// an external signer would and joined back: openssl verifies the joined TIM,
// and the TIM carries the public key it is to be checked with (from the key
// file where one is given).
TEST_F(TimFbfEntries, HashEntriesMakeTimsThatVerifyOnceSigned)
{
    // Placed in the engine's work folder, since CreateFbfTimHash empties this folder and refuses
    // one that is not of the work area.
    const std::string fbfFolder = GetImagePreparer().m_WorkFolder + "/fbf_hash";
    const std::string otherKey = imgtest::DataPath("test_dtim_rsa2048.pem");
    const std::string keyFile = boards / "ds.keys";
    it::WriteText(keyFile, imgtest::KeySection("Digital_Signature_Data", otherKey));
    const struct {
        const char* name;
        uint32_t kind;
        std::string signingKey;
        // Calls one entry with the path of the hash file and hides the different argument lists,
        // so that signing and joining below are the same for all rows.
        std::function<bool(const std::string&)> make;
    } cases[] = {
        {"CreateTimHash", 100, DsKey(),
         [&](const std::string& h) { return CreateTimHash(blf.c_str(), nullptr, h.c_str()); }},
        {"CreateTimHash with key file", 100, otherKey,
         [&](const std::string& h) { return CreateTimHash(blf.c_str(), keyFile.c_str(), h.c_str()); }},
        {"CreateFbfTimHash", 101, DsKey(),
         [&](const std::string& h) { return CreateFbfTimHash(blf.c_str(), nullptr, h.c_str(), fbfFolder.c_str()); }},
        {"CreateTimHashWithDtimKeys type 1", 100, DsKey(),
         [&](const std::string& h) {
             return CreateTimHashWithDtimKeys(blf.c_str(), nullptr, nullptr, nullptr, 1, h.c_str(), 0);
         }},
    };
    for (const auto& c : cases) {
        const std::string hash = boards / "hash.bin";
        const std::string joined = boards / "joined.bin";
        // An entry that returned true without writing would otherwise be judged on the file of the
        // previous row.
        std::filesystem::remove(hash);
        bool ok = false;
        const std::string out = CapturedStdout([&] { ok = c.make(hash); });
        ASSERT_TRUE(ok) << c.name << "\n" << out;
        const auto timNoDs = it::ReadFile(hash);
        // The key inside the TIM must be the one that signs it. Otherwise the signature could be
        // valid and still fail for a reader that checks it with the embedded key.
        EXPECT_TRUE(Contains(timNoDs, ModulusLe(c.signingKey))) << c.name;
        const std::string sig = hash + ".sig";
        const it::RunResult r = it::Run({"openssl", "dgst", "-sha256", "-sign", c.signingKey, "-out", sig, hash});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // openssl writes an RSA signature most significant byte first, the opposite of the TIM's
        // order, so reverse is 1 here. The BLF passed still names its own key, also in the row
        // that is signed with the key file's.
        ASSERT_TRUE(CreateSignedTimFile(blf.c_str(), hash.c_str(), sig.c_str(), c.kind, 1, joined.c_str())) << c.name;
        const auto tim = it::ReadFile(joined);
        EXPECT_EQ(tim.size(), timNoDs.size() + 256) << c.name;
        EXPECT_TRUE(imgtest::OpensslVerifiesTim(tim, imgtest::PublicPem(boards.path(), c.signingKey), boards.path()))
            << c.name;
    }
}

// Each call makes its FBF files afresh: after another call, and after the
// temp folder was moved away as an FBF folder.
TEST_F(TimFbfEntries, CreateFbfTimHashRunsAgainInOneProcess)
{
    const std::string fbfFolder = GetImagePreparer().m_WorkFolder + "/fbf_again";
    // The TIM and DTIM files the FBF files carry.
    CapturedStdout([&] { EXPECT_TRUE(NTimBuilder(blf.c_str(), nullptr, 0, false, nullptr)); });
    std::vector<uint8_t> first;
    // Run 0 sets the reference, run 1 repeats the call, and run 2 follows a DoPlateforge that
    // moved the temp folder away. Files left over from the earlier calls, or missing after them,
    // would change the bytes or make the call fail.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        if (run == 2) {
            std::string out = CapturedStdout([&] { EXPECT_TRUE(DoPlateforge(blf.c_str(), (boards / "fbf").c_str())); });
        }
        const std::string hash = boards / "hash.bin";
        fs::remove(hash);
        bool ok = false;
        const std::string out =
            CapturedStdout([&] { ok = CreateFbfTimHash(blf.c_str(), nullptr, hash.c_str(), fbfFolder.c_str()); });
        ASSERT_TRUE(ok) << out;
        if (run == 0)
            first = it::ReadFile(hash);
        else
            EXPECT_TRUE(it::ReadFile(hash) == first);
    }
}

// An FBF output folder is emptied: never one that is or holds the BLF, an
// image or the key file of the run, the program folder, another run's work
// folder or this run's temp folder. Each is refused before anything is
// deleted, and every file stays as it was.
TEST_F(TimFbfEntries, OutputFoldersThatHoldTheRunAreRefusedBeforeAnythingIsDeleted)
{
    CImagePreparer& engine = GetImagePreparer();
    const std::string exe = engine.m_ExeFolder;
    // The board and the key file lie below the program folder, where a new folder is accepted at
    // the end of this test, so their folders are refused for what they hold and not for where they
    // are.
    const std::string board = exe + "/board";
    const std::string boardBlf = imgtest::WriteBoard(board, imgtest::BoardText());
    fs::create_directories(exe + "/keys");
    const std::string keyFile = exe + "/keys/ds.keys";
    it::WriteText(keyFile, imgtest::KeySection("Digital_Signature_Data", DsKey()));
    fs::create_directories(exe + "/run-1-0/temp");
    it::WriteText(exe + "/run-1-0/temp/BinFile.bin", "another run's download");
    fs::create_directories(engine.m_TempFolder);
    it::WriteText(engine.m_TempFolder + "/mine.txt", "this run's");
    // Maps each path to its bytes over everything that must survive. merge takes over entries
    // whose path is new, and as the trees do not overlap, none is dropped.
    const auto snapshot = [&] {
        auto files = it::FilesBelow(board);
        files.merge(it::FilesBelow(exe + "/keys"));
        files.merge(it::FilesBelow(exe + "/run-1-0"));
        files[engine.m_TempFolder + "/mine.txt"] = it::ReadFile(engine.m_TempFolder + "/mine.txt");
        return files;
    };
    const auto before = snapshot();
    const std::string hash = boards / "hash.bin";

    const struct {
        std::string folder;
        // A piece of the output that tells which rule refused the folder. The row with board +
        // "/boot/" repeats the one before it, as a trailing slash must not get past the comparison
        // of paths.
        const char* reason;
    } cases[] = {{board, "the BLF"},
                 {board + "/boot", "the image"},
                 {board + "/boot/", "the image"},
                 {exe + "/keys", "the input file"},
                 {exe, "not a folder of the work area"},
                 {exe + "/run-1-0", "a work folder"},
                 {exe + "/run-1-0/temp", "a work folder"},
                 {engine.m_TempFolder, "a work folder"},
                 {engine.m_TempFolder + "/fbf", "a work folder"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        bool ok = true;
        const std::string out = CapturedStdout(
            [&] { ok = CreateFbfTimHash(boardBlf.c_str(), keyFile.c_str(), hash.c_str(), c.folder.c_str()); });
        EXPECT_FALSE(ok);
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
        const auto after = snapshot();
        // count comes first because at throws for a missing path, which would end the test instead
        // of naming the lost file. Files that are new since the first snapshot are not looked at.
        for (const auto& [path, bytes] : before)
            EXPECT_TRUE(after.count(path) && after.at(path) == bytes) << path;
    }

    // DoPlateforge replaces its output folder the same way.
    for (const std::string& folder : {board, board + "/boot"}) {
        bool ok = true;
        const std::string out = CapturedStdout([&] { ok = DoPlateforge(boardBlf.c_str(), folder.c_str()); });
        EXPECT_FALSE(ok) << folder;
        EXPECT_NE(out.find("Refusing to replace the folder " + folder + ": it holds "), std::string::npos) << out;
        EXPECT_TRUE(fs::exists(boardBlf));
        // RandomBytes gives the same bytes for the same arguments, so this rebuilds the original
        // content of obm.bin.
        EXPECT_EQ(it::ReadFile(board + "/boot/obm.bin"), it::RandomBytes(3000, 1));
    }

    // A folder of the work area that holds none of them takes the files (the
    // DTIM files it reads are made by a TIM build first).
    CapturedStdout([&] { EXPECT_TRUE(NTimBuilder(boardBlf.c_str(), nullptr, 0, false, nullptr)); });
    bool ok = false;
    // The program folder itself was refused above, but a new folder directly below it is accepted.
    const std::string out = CapturedStdout(
        [&] { ok = CreateFbfTimHash(boardBlf.c_str(), keyFile.c_str(), hash.c_str(), (exe + "/fbf").c_str()); });
    EXPECT_TRUE(ok) << out;
}

// Each row must fail with its full message between the guard line and a blank line, and none may
// leave a hash file. Type 1 works without signature files in the hash test above, type 2 must
// refuse their absence, and type 5 gets past that check.
TEST_F(TimFbfEntries, HashEntryArgumentErrors)
{
    const std::string hash = boards / "hash.bin";
    // Shared by three rows, as the message is the same whichever required name is null. It is
    // compared verbatim, so its spelling and double space must stay as the program prints them.
    const std::string missingArgs =
        "pszTimHashFile and pszTimNoDSFile and  pszBlfFile must be set , Any NULL parameter of this three is invlid "
        "input!!!";
    const struct {
        const char* name;
        // The calls are stored, not made, when the table is built, so their output falls inside
        // CapturedStdout.
        std::function<bool()> run;
        std::string text;
    } cases[] = {
        {"DTIM type without signature files",
         [&] { return CreateTimHashWithDtimKeys(blf.c_str(), nullptr, nullptr, nullptr, 2, hash.c_str(), 0); },
         "pszDtimPublicKeyRsaSysModulusDSFile and pszDtimPublicKeyRsaExponentDSFile must be set , NULL parameter "
         "is invlid input!!!"},
        // Type 5 needs no signature files: it gets as far as the TIM, which
        // this board does not have.
        {"type 5 without signature files",
         [&] { return CreateTimHashWithDtimKeys(blf.c_str(), nullptr, nullptr, nullptr, 5, hash.c_str(), 0); },
         "TIMH file is not included but it is enable!"},
        {"no hash file",
         [&] { return CreateTimHashWithDtimKeys(blf.c_str(), nullptr, nullptr, nullptr, 1, nullptr, 0); },
         missingArgs},
        {"CreateTimHash without BLF", [&] { return CreateTimHash(nullptr, nullptr, hash.c_str()); }, missingArgs},
        {"CreateFbfTimHash without hash file",
         [&] { return CreateFbfTimHash(blf.c_str(), nullptr, nullptr, "f"); }, missingArgs},
        {"CreateTimHash with a BLF that cannot be read",
         [&] { return CreateTimHash((boards / "missing.blf").c_str(), nullptr, hash.c_str()); },
         "ProcessBLF failed."},
    };
    for (const auto& c : cases) {
        bool ok = true;
        const std::string out = CapturedStdout([&] { ok = c.run(); });
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(out.find(kGuardLine + c.text + "\n\n"), std::string::npos) << c.name << "\n" << out;
    }
    EXPECT_FALSE(fs::exists(hash));
}

// The DTIM key's components against openssl's reading of the same key: the
// modulus least significant word first, then e = 65537.
TEST_F(TimFbfEntries, CreateDtimPublicKeyCompFileWritesKeyWords)
{
    const std::string modulus = boards / "mod.bin";
    const std::string exponent = boards / "exp.bin";
    ASSERT_TRUE(CreateDtimPublicKeyCompFile(blf.c_str(), nullptr, modulus.c_str(), exponent.c_str()));
    const std::vector<uint8_t> want = ModulusLe(imgtest::DataPath("test_dtim_rsa2048.pem"));
    // Least significant word first, with little-endian words, is the same as least significant
    // byte first, which is the order ModulusLe returns.
    EXPECT_EQ(it::ReadFile(modulus), want);
    // 65537 is 0x010001, so with the least significant byte first the file starts 01 00 01 and the
    // other 253 bytes are zero.
    std::vector<uint8_t> e(256, 0);
    e[0] = 0x01, e[2] = 0x01;
    EXPECT_EQ(it::ReadFile(exponent), e);

    const struct {
        const char* blf;
        const char* modulus;
        const char* exponent;
        const char* text;
    } cases[] = {{nullptr, "m", "e", "pszBlfFile must be set.\n"},
                 {blf.c_str(), nullptr, "e", "RsaSysModulusFile must be set.please set a filename for it"},
                 {blf.c_str(), "m", nullptr, "RsaSysModulusFile is not set.please set a filename for it"}};
    for (const auto& c : cases) {
        bool ok = true;
        const std::string out =
            CapturedStdout([&] { ok = CreateDtimPublicKeyCompFile(c.blf, nullptr, c.modulus, c.exponent); });
        EXPECT_FALSE(ok) << c.text;
        EXPECT_NE(out.find(std::string(kGuardLine) + c.text), std::string::npos) << out;
    }
}

// Both package entries must return the engine to platform type 255 after a failure. 13 is set
// beforehand, as an engine that was at 255 already would pass without any reset.
TEST_F(TimFbfEntries, WebUpgradeFailureIsReportedAndTheEngineReset)
{
    for (bool fragments : {true, false}) {
        GetImagePreparer().m_PlatformType = 13;
        bool ok = true;
        const std::string out = CapturedStdout([&] {
            ok = fragments ? MakeWebUpgradeFbf("", "0x100000", nullptr, nullptr, 0x10000, 0, 1)
                           : MakeWebUpgradeFbfEx("", "0x100000", nullptr, nullptr);
        });
        EXPECT_FALSE(ok);
        EXPECT_NE(out.find("DoPlateforgefileforWebUpgrade failed.\n"), std::string::npos) << out;
        EXPECT_EQ(GetImagePreparer().m_PlatformType, 255);
    }
}

TEST_F(TimFbfEntries, WebUpgradeEntriesWriteThePackageAndResetTheEngine)
{
    const std::string oldFolder = boards / "old";
    const std::string newFolder = boards / "new";
    fs::create_directories(oldFolder);
    fs::create_directories(newFolder);
    auto image = it::RandomBytes(0x3000, 5);
    it::WriteFile(oldFolder + "/kernel.bin", image);
    // XOR with a nonzero mask changes the byte whatever its random value, so the old and new
    // images differ at 0x100 and keep the same length.
    image[0x100] ^= 0x5A;
    it::WriteFile(newFolder + "/kernel.bin", image);
    const std::string ota = boards / "ota.blf";
    // Describes one raw eMMC image whose path points into the new folder; the old version reaches
    // the entries through their oldFolder argument.
    it::WriteText(ota,
                  "[BLF_Version]\nBlf_Version_Number = V2.0.0\n\n[TIM_Configuration]\nNumber_of_Images = 1\n"
                  "Trusted = 0\nVersion = 0x00030400\nIssue_Date = 0x20261217\nOEM_UniqueID = 0x0000CAFE\n"
                  "Processor_Type = VESTAMU\nBoot_Flash_Signature = 0x454D4D43\n\n[Flash_Properties]\n"
                  "Flash_Family = eMMC\nFlash_Block_Size = 0x80000\n\n[Flash_Options]\nErase_All_Flash = 0\n"
                  "Reset_BBT = 0\n\n[Image_List]\n1_Image_Enable = 1\n1_Image_Tim_Included = 0\n"
                  "1_Image_Image_ID = 0x4B45524E\n1_Image_ID_Name = KERN\n1_Image_Next_Image_ID = 0xFFFFFFFF\n"
                  "1_Image_Path = " + newFolder + "/kernel.bin\n1_Image_Flash_Entry_Address = 0x100000\n"
                  "1_Image_Load_Address = 0x01000000\n1_Image_Type = RAW\n1_Image_Erase_Size = 0x100000\n"
                  "1_Image_Partition_Number = 1\n");
    // The package goes to the folder of the process-wide engine's program.
    const std::string package = GetImagePreparer().m_ExeFolder + "/fbf.bin";
    for (bool fragments : {false, true}) {
        SCOPED_TRACE(fragments);
        // Removed before each pass, so the second entry cannot pass on the package of the first.
        fs::remove(package);
        bool ok = false;
        const std::string out = CapturedStdout([&] {
            ok = fragments ? MakeWebUpgradeFbf(ota.c_str(), nullptr, oldFolder.c_str(), newFolder.c_str(), 0x1000, 0, 0)
                           : MakeWebUpgradeFbfEx(ota.c_str(), nullptr, oldFolder.c_str(), newFolder.c_str());
        });
        ASSERT_TRUE(ok) << out;
        const auto bytes = it::ReadFile(package);
        ASSERT_GT(bytes.size(), 4096u);
        // Compares 12 bytes, 11 characters and the closing zero. The explicit length is needed
        // because a string built from the literal alone would end before the zero.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 12), std::string("Velkora_FBF\0", 12));
        EXPECT_EQ(GetImagePreparer().m_PlatformType, 255);
    }
    // The whole-image package carries the patch the pipeline left beside the
    // new images.
    EXPECT_TRUE(Contains(it::ReadFile(newFolder + "/patchfolder/kernel.bin"),
                         {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'}));
    // The package lies in the engine's program folder and not in boards, so the test takes it away
    // itself.
    fs::remove(package);
}

}  // namespace tim_fbf_entries_test
