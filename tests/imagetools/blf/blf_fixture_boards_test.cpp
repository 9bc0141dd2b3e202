// Every fixture board: the parser state against a dump written from the
// BLF format's rules, and the extended reserved data written back as BLF
// text reading back to the same packages and the same TIM.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "imagetools/blf/blf_board_fixture.h"
#include "imagetools/blf/blf_parser.h"
#include "support/blf_dump.h"
#include "support/test_support.h"

namespace blf_fixture_boards_test {

struct Board {
    const char* blf;
    const char* keyFile;  // beside the BLF, or null
    bool ecdsa;           // signatures differ from run to run
};

// The ECDSA test picks its board as kBoards[2], so new boards belong after the existing rows.
const Board kBoards[] = {
    {"board_trusted_rsa2048.blf", nullptr, false}, {"board_emmc_untrusted.blf", nullptr, false},
    {"board_ecdsa521.blf", "board_ecdsa521.keys", true}, {"board_nand.blf", nullptr, false},
    {"board_ormondx.blf", nullptr, false},
};

// The key file is set before the parse, which is when signatures are read. It must already lie in
// `dir`, where CopyBoard puts it.
bool ParseBoard(CBlfParser& parser, const it::TempDir& dir, const std::string& blf, const Board& board)
{
    if (board.keyFile)
        parser.SetSignatureKeyFile(dir / board.keyFile);
    return blftest::Parse(parser, blf);
}

std::string ErdText(const CBlfParser& parser)
{
    return it::blfdump::ErdText(parser.GetTimDescriptor());
}

// Writes the parser's state as text in a fixed order, so that one string comparison covers all of
// it. A changed label, order or number base here makes every stored dump differ.
std::string Dump(const CBlfParser& p)
{
    std::ostringstream out;
    const BlfSettings& s = p.GetBlfSettings();
    const CTimDescriptor& t = p.GetTimDescriptor();
    const TimHeaderRecord& h = t.GetTimHeader();
    out << std::hex << std::uppercase;
    // Stream bases stay in force until changed. These two codes are decimal, and hex is put back
    // at once; without that, a later 4096 would print as 4096 instead of 1000.
    out << "platform=" << std::dec << p.GetPlatformType() << " flash=" << p.GetFlashTypeCode() << std::hex << "\n";
    out << "version=" << s.Blf_Version_Number << " 40bit=" << s.FlashAddress40Bit << " family=" << s.Flash_Family
        << " data=" << s.Data_Area_Size << " spare=" << s.Spare_Area_Size << " skip=" << s.Skip_Blocks_Number
        << " ota=" << s.OTA_Image_Split_Size << " flasher=" << s.FlasherLoadAddress << "\n";
    out << "block=" << s.Flash_Block_Size << " sector=" << s.FBF_Sector_Size << " fbf=" << s.Max_FBF_Split_Size
        << " otamax=" << s.Max_OTA_Image_Size << " upload=" << s.Max_Upload_Split_Size
        << " nandid=" << s.Flash_NandID << " production=" << s.ProductionMode << " eraseall=" << s.Erase_All_Flash
        << " ueboot=" << s.UE_Boot_Option << " resetbbt=" << s.Reset_BBT << " bbcs=" << s.BbcsEnabled
        << " crcs=" << s.CrcsEnabled << " trusted=" << s.Trusted << " skiptim=" << s.SkipTimBuilder << "\n";
    out << "timflags=" << p.TimFlagPartition1() << p.TimFlagPartition2() << p.TimFlagPartition3()
        << " imagemaps=" << p.HasImageMaps() << " emmclists=" << p.HasEmmcImageLists() << "\n";
    out << "header version=" << h.Version << " id=" << h.Identifier << " trusted=" << h.Trusted
        << " date=" << h.IssueDate << " oem=" << h.OEMUniqueID << " qsm=" << h.QsmSaveStateFlashSignature << ","
        << h.QsmSaveStateFlashEntryAddress << "," << h.QsmSaveStateBackupEntryAddress << " r=" << h.Reserved0 << ","
        << h.Reserved1 << " boot=" << h.BootFlashSign << " images=" << h.NumImages << " keys=" << h.NumKeys
        << " reserved=" << std::dec << h.SizeOfReserved << std::hex << "\n";
    out << "processor=" << t.GetProcessorType() << " ffos=" << t.GetFfosType() << " extra=" << t.GetExtraReservedCount()
        << "\n";
    // The helpers write to the same stream and so start with the hex and uppercase settings made
    // above.
    it::blfdump::DumpImages(out, t.GetImageList());
    it::blfdump::DumpEraseOnlyAreas(out, p.GetEraseOnlyAreas());
    it::blfdump::DumpEmmcLists(out, p.GetEmmcImageLists());
    it::blfdump::DumpNandLists(out, p.GetNandImageLists());
    it::blfdump::DumpPackages(out, t, false);
    it::blfdump::DumpKeys(out, t, false);
    out << ErdText(p);
    return out.str();
}

TEST(BlfFixtureBoards, ParserStateMatchesTheExpectedDump)
{
    for (const Board& board : kBoards) {
        SCOPED_TRACE(board.blf);
        it::TempDir dir;
        it::ScopedProgramFolder program(dir.path());
        const std::string blf = blftest::CopyBoard(dir, board.blf);
        CBlfParser parser;
        ASSERT_TRUE(ParseBoard(parser, dir, blf, board));
        // The temp folder has a different path in each run, so it must not remain in the text that
        // is compared.
        const std::string dump = it::blfdump::Relative(Dump(parser), dir.path());
        const std::string expectedPath = blftest::DataPath(std::string(board.blf) + ".dump");
        // Setting IT_WRITE_DUMPS writes the current state to a ".new" file beside the expected
        // one. The expected dump itself is never overwritten, and the comparison below still runs,
        // so taking over a new dump is a separate step.
        if (std::getenv("IT_WRITE_DUMPS"))
            it::WriteText(expectedPath + ".new", dump);
        // A missing dump fails this board, but the loop goes on to the others; an ASSERT here
        // would end the test at the first one.
        EXPECT_TRUE(std::filesystem::exists(expectedPath));
        if (std::filesystem::exists(expectedPath)) {
            EXPECT_EQ(dump, it::ReadText(expectedPath));
        }
    }
}

TEST(BlfFixtureBoards, ExtendedReservedDataWrittenBackReadsToTheSamePackagesAndTim)
{
    for (const Board& board : kBoards) {
        SCOPED_TRACE(board.blf);
        it::TempDir dir;
        it::ScopedProgramFolder program(dir.path());
        const std::string blf = blftest::CopyBoard(dir, board.blf);
        CBlfParser first;
        ASSERT_TRUE(ParseBoard(first, dir, blf, board));
        const std::vector<uint8_t> tim = blftest::BuildTimBytes(first);
        ASSERT_FALSE(tim.empty());
        const std::string written = ErdText(first);

        std::string text = it::ReadText(blf);
        // CutSection needs its markers to be present. A board without the section keeps its text,
        // and the generated section is simply appended.
        if (text.find("[Extended_Reserved_Data]") != std::string::npos)
            text = blftest::CutSection(text, "[Extended_Reserved_Data]", "End_Extended_Reserved_Data");
        it::TempDir again;
        // This has to come before the next line: CopyBoard overwrites existing files and would put
        // the original board back over the rewritten BLF.
        blftest::CopyBoard(again, board.blf);
        it::WriteText(again / board.blf, text + "\n" + written);
        CBlfParser second;
        ASSERT_TRUE(ParseBoard(second, again, again / board.blf, board));
        // Writing the second parser's data must give the very text it was read from, so nothing is
        // lost or reordered in a round trip.
        EXPECT_EQ(ErdText(second), written);
        EXPECT_EQ(second.GetTimDescriptor().GetExtendedReservedData().GetSize(),
                  first.GetTimDescriptor().GetExtendedReservedData().GetSize());
        const std::vector<uint8_t> rebuilt = blftest::BuildTimBytes(second);
        // The size check keeps tim.end() - 632 inside the buffer. If an ECDSA board's two TIMs
        // differ in size, the full comparison in the else branch runs and reports the failure.
        if (board.ecdsa && rebuilt.size() == tim.size() && tim.size() > 632) {
            // R and S are fresh each time; everything signed must match.
            EXPECT_TRUE(std::equal(tim.begin(), tim.end() - 632, rebuilt.begin()));
        } else {
            EXPECT_EQ(rebuilt, tim);
        }
    }
}

TEST(BlfFixtureBoards, EcdsaBoardWithKeyFileGivesATimThatOpensslVerifies)
{
    it::TempDir dir;
    it::ScopedProgramFolder program(dir.path());
    const std::string blf = blftest::CopyBoard(dir, "board_ecdsa521.blf");
    CBlfParser parser;
    ASSERT_TRUE(ParseBoard(parser, dir, blf, kBoards[2]));
    const std::vector<uint8_t> tim = blftest::BuildTimBytes(parser);
    ASSERT_GT(tim.size(), 632u);

    // R and S: 17 little-endian words each at the start of the last 632 bytes.
    const size_t area = tim.size() - 632;
    // 17 words of 4 bytes make the 68 bytes read here, enough for a 521-bit number, which needs
    // 66.
    auto number = [&](size_t offset) { return BN_lebin2bn(tim.data() + offset, 68, nullptr); };
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of both numbers, so ECDSA_SIG_free releases them and they
    // must not be freed separately.
    ECDSA_SIG_set0(sig, number(area), number(area + 68));
    unsigned char* der = nullptr;
    // With a null `der`, i2d_ECDSA_SIG allocates the buffer itself, which is why OPENSSL_free is
    // needed below. The DER form is what the openssl program expects as an ECDSA signature.
    const int length = i2d_ECDSA_SIG(sig, &der);
    ASSERT_GT(length, 0);
    it::WriteFile(dir / "sig.der", std::vector<uint8_t>(der, der + length));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    // The signed bytes are all those before the 632-byte signature area.
    it::WriteFile(dir / "tbs.bin", std::vector<uint8_t>(tim.begin(), tim.begin() + area));
    const it::RunResult r = it::Run({"openssl", "dgst", "-sha512", "-verify",
                                     blftest::DataPath("test_ecdsa521_signing_pub.pem"), "-signature",
                                     dir / "sig.der", dir / "tbs.bin"});
    EXPECT_NE(r.out.find("Verified OK"), std::string::npos) << r.out << r.err;
}

}  // namespace blf_fixture_boards_test
