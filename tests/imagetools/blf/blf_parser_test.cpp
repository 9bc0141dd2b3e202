/*
 * Checks the BLF parser and the TIM build that follows it. The BlfEndToEnd tests take whole
 * fixture boards through the parse and BuildTim and look at the TIM file, one of them with the
 * openssl program as an independent judge. The BlfParser tests mostly feed short generated texts
 * and check settings, header fields and exception messages. A descriptor fresh from the parse
 * still lists disabled images, so tests that want a successful build drop them and correct
 * NumImages first. Inputs that could block or exhaust memory run in a child process, where a hang
 * becomes an ordinary test failure.
 */
#include "imagetools/blf/blf_parser.h"

#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "imagetools/base/file_utils.h"
#include "imagetools/erd/extended_reserved_data.h"
#include "imagetools/tim/image_builder.h"
#include "imagetools/tim/rsa_key.h"

#include "imagetools/blf/blf_board_fixture.h"
#include "imagetools/tim/tim_format.h"
#include "support/test_support.h"

namespace blf_parser_test {

// Reads four bytes, lowest first: 48 54 50 4F gives 0x4F505448. The cast keeps a top byte of 0x80
// or more from being shifted into the sign bit of an int. Nothing checks the range, so off + 3
// must lie inside the buffer.
uint32_t Le32(const std::vector<uint8_t>& b, size_t off)
{
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24;
}

bool OpensslVerify(const it::TempDir& dir, const std::string& pubPem, const std::vector<uint8_t>& tbs,
                   const std::vector<uint8_t>& sig)
{
    // Both inputs go through files in `dir` because the openssl program reads them from there; a
    // second call with the same folder overwrites them.
    it::WriteFile(dir / "tbs.bin", tbs);
    it::WriteFile(dir / "sig.bin", sig);
    const it::RunResult r =
        it::Run({"openssl", "dgst", "-sha256", "-verify", pubPem, "-signature", dir / "sig.bin", dir / "tbs.bin"});
    // Both the exit code and the printed verdict must agree before the signature counts as
    // verified.
    return r.exitCode == 0 && r.out.find("Verified OK") != std::string::npos;
}

// Offset of the reserved area: after the header, the image and key records.
size_t ReservedOffset(const std::vector<uint8_t>& tim)
{
    // The version in the first word decides how large the image and key records are. The counts
    // stand at offsets 44 and 48 of the 56-byte header: two 96-byte image records and no keys
    // would give 56 + 192 = 248.
    const uint32_t version = Le32(tim, 0);
    return 56 + Le32(tim, 44) * TimFormat::ImageRecordSize(version) +
           Le32(tim, 48) * KeyRecord::SizeForTimVersion(version);
}

TEST(BlfEndToEnd, TrustedBoardGivesATimThatOpensslVerifies)
{
    it::TempDir dir;
    it::ScopedProgramFolder program(dir.path());
    const std::string blf = blftest::CopyBoard(dir, "board_trusted_rsa2048.blf");
    CBlfParser parser;
    ASSERT_TRUE(blftest::Parse(parser, blf));
    const std::vector<uint8_t> tim = blftest::BuildTimBytes(parser);
    ASSERT_FALSE(tim.empty());

    // The reserved area runs from "OPTH" to "Term" and fills SizeOfReserved.
    const size_t reserved = ReservedOffset(tim);
    const uint32_t sizeOfReserved = Le32(tim, 52);
    EXPECT_EQ(sizeOfReserved, parser.GetTimDescriptor().GetTimHeader().SizeOfReserved);
    EXPECT_EQ(Le32(tim, reserved), 0x4F505448u);
    // The closing id stands in the first of the area's last two words, hence the 8 bytes back from
    // the end.
    EXPECT_EQ(Le32(tim, reserved + sizeOfReserved - 8), 0x5465726Du);
    // The signature record must follow the reserved area directly and end the file. This is an
    // ASSERT because the slices below count back from the end.
    ASSERT_EQ(tim.size(), reserved + sizeOfReserved + DsRecord::kByteSize);

    // An RSA-2048 signature takes 256 bytes, and everything before it is what was signed.
    const std::vector<uint8_t> tbs(tim.begin(), tim.end() - 256);
    // The reverse iterators turn the signature round: the TIM stores it lowest byte first, while
    // openssl expects the highest byte first.
    const std::vector<uint8_t> sig(tim.rbegin(), tim.rbegin() + 256);
    EXPECT_TRUE(OpensslVerify(dir, blftest::DataPath("test_rsa2048_signing_pub.pem"), tbs, sig));
}

TEST(BlfEndToEnd, SignatureFromASeparateKeyFileGivesTheSameTim)
{
    it::TempDir dir;
    it::ScopedProgramFolder program(dir.path());
    const std::string blf = blftest::CopyBoard(dir, "board_trusted_rsa2048.blf");
    CBlfParser inBlf;
    ASSERT_TRUE(blftest::Parse(inBlf, blf));
    const std::vector<uint8_t> expected = blftest::BuildTimBytes(inBlf);
    ASSERT_FALSE(expected.empty());

    // The key file holds both signature sections, as the key generators write them.
    std::string signature;
    std::string dtim;
    // The second cut works on the result of the first, so `rest` ends up without either section
    // while `signature` and `dtim` keep the removed text.
    std::string rest =
        blftest::CutSection(it::ReadText(blf), "[Digital_Signature_Data]", "End_Digital_Signature_Data", &signature);
    rest = blftest::CutSection(rest, "[DTIM_Keys_Data]", "End_DTIM_Keys_Data", &dtim);
    const std::string keys = signature + dtim;
    it::TempDir other;
    it::WriteText(other / "board.blf", rest);
    it::WriteText(other / "signing.keys", keys);
    // The copied board has another file name, so the stripped board.blf written above stays as it
    // is.
    blftest::CopyBoard(other, "board_trusted_rsa2048.blf");  // the images
    CBlfParser parser;
    parser.SetSignatureKeyFile(other / "signing.keys");
    ASSERT_TRUE(blftest::Parse(parser, other / "board.blf"));
    // Whole files can be compared because this RSA signature comes out the same for the same
    // input, unlike an ECDSA one.
    EXPECT_EQ(blftest::BuildTimBytes(parser), expected);
}

// What ParseText observed. `ok` stays false when the parse threw, so `thrown` is what tells an
// exception from a plain false return.
struct ParseResult {
    bool ok = false;
    std::string thrown;  // the exception's message, empty when none
    std::string out;
};

// Unlike blftest::Parse, this records an exception instead of failing the test, so it suits inputs
// that must be refused.
ParseResult ParseText(CBlfParser& parser, const it::TempDir& dir, const std::string& text, bool readSignature = true)
{
    const std::string path = dir / "small.blf";
    it::WriteText(path, text);
    // Each call with the same `dir` rewrites the same small.blf, so a parser used for several
    // texts has to drop what it cached from the previous one.
    parser.ClearBlfCache();
    ParseResult r;
    testing::internal::CaptureStdout();
    try {
        r.ok = parser.ParseBlfFile(path, false, readSignature, true);
    } catch (const CZMRBHDexception& e) {
        r.thrown = e.GetMessage();
    }
    // Placed after the try block so that the capture ends whether or not the parse threw.
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

TEST(BlfParser, PlatformTypeRules)
{
    struct Case {
        const char* processor;
        const char* version;
        bool ok;
        int32_t code;
        const char* thrown;
    };
    const Case cases[] = {
        {"VESTAE", "V3.0.0", true, 2, ""},
        {"VESTAQ_A0", "V3.0.0", true, 14, ""},
        {"DORIAN", "V3.0.0", true, 24, ""},
        {"VESTAEX", "V3.0.0", false, 255, "Unknown platform type"},  // a known name with more is no match
        {"myQuarn2", "V3.0.0", true, 254, ""},
        {"NOSUCH", "V2.0.0", false, -1, ""},  // old version: false, no throw, code untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processor);
        it::TempDir dir;
        it::WriteText(dir / "p.blf", std::string("[BLF_Version]\nBlf_Version_Number = ") + c.version +
                                         "\n[TIM_Configuration]\nProcessor_Type = " + c.processor + "\n");
        CBlfParser parser;
        // Starting at -1 makes an untouched output visible, as the NOSUCH case expects. VESTAEX
        // expects 255 together with an exception, so the code is stored before the throw.
        int32_t code = -1;
        std::string thrown;
        bool ok = false;
        testing::internal::CaptureStdout();
        try {
            ok = parser.GetPlatFormType(dir / "p.blf", code);
        } catch (const CZMRBHDexception& e) {
            thrown = e.GetMessage();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(thrown, c.thrown);
    }
}

TEST(BlfParser, FlashTypesAndBlockAddresses)
{
    CBlfParser parser;
    uint32_t type = 0;
    EXPECT_TRUE(parser.GetFlashType("SPI-NAND", type));
    EXPECT_EQ(type, 4u);
    testing::internal::CaptureStdout();
    EXPECT_THROW(parser.GetFlashType("nand", type), CZMRBHDexception);
    // The refusal both prints a line and throws. EXPECT_THROW absorbs the exception, so the
    // capture can be ended here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown flash Type to support....\n");

    // A byte address turns into a number of 512-byte blocks, written as eight hex digits: 0x200000
    // / 512 = 0x1000.
    EXPECT_EQ(CBlfParser::GetBlockAddressText("0x200000"), "0x00001000");
    // Forty set bits shifted right by 9 would give 0x7FFFFFFF. The expected text shows that this
    // address is a case of its own and stays all ones.
    EXPECT_EQ(CBlfParser::GetBlockAddressText("0xFFFFFFFFFF"), "0xFFFFFFFF");
    // Forty-one set bits lose 9 and leave 32, so here plain arithmetic gives the same text.
    EXPECT_EQ(CBlfParser::GetBlockAddressText("0x1FFFFFFFFFF"), "0xFFFFFFFF");  // through the shift
    EXPECT_EQ(CBlfParser::GetBlockAddressText("0x0000400000"), "0x00002000");
}

TEST(BlfParser, VersionTextDecidesFortyBitAddresses)
{
    // The rule is not "V2.1.0 or later", since V3.0.0 gives 0. Nor is it enough for V2.1.0 to
    // appear somewhere in the text, as the entry with two versions shows.
    const std::pair<const char*, uint32_t> cases[] = {
        {"V2.1.0", 1}, {"V2.2.0", 1}, {"V2.0.0", 0}, {"V3.0.0", 0}, {"V2.0.0 V2.1.0", 0}, {"", 0}};
    for (const auto& [version, expected] : cases) {
        it::TempDir dir;
        CBlfParser parser;
        std::string text = blftest::SmallBlf("Processor_Type = VESTAL", "");
        text.replace(text.find("V3.0.0"), 6, version);
        const ParseResult r = ParseText(parser, dir, text);
        ASSERT_TRUE(r.ok) << r.thrown;
        EXPECT_EQ(parser.GetBlfSettings().FlashAddress40Bit, expected) << version;
    }
}

TEST(BlfParser, SizeOfReservedCountsFramingOnce)
{
    it::TempDir dir;
    CBlfParser parser;
    // Extended reserved data only: a 40-byte core package pair plus framing.
    const std::string erd =
        "[Extended_Reserved_Data]\nClock_Enable\nSLK2_CLOCK_ID_MCU = 1\nSLK2_CLOCK_ID_I2C = 2\nEnd_Clock_Enable\n"
        "Frequency\nSLK2_FREQ_ID_MCU = 3\nEnd_Frequency\nEnd_Extended_Reserved_Data\n";
    ParseResult r = ParseText(parser, dir, blftest::SmallBlf("Processor_Type = VESTAL", erd));
    ASSERT_TRUE(r.ok) << r.thrown;
    EXPECT_EQ(parser.GetTimDescriptor().GetExtendedReservedData().GetSize(), 40);
    // 40 bytes of packages and 16 of framing, the opening and closing packages around them, make
    // 56.
    EXPECT_EQ(parser.GetTimDescriptor().GetTimHeader().SizeOfReserved, 56u);

    const std::string classic = "[Reserved_Data]\nUARTID\nPort = 1\nEnabled = 1\nEnd_UARTID\n[End_Reserved_Data]\n";
    r = ParseText(parser, dir, blftest::SmallBlf("Processor_Type = VESTAL", classic + erd));
    ASSERT_TRUE(r.ok) << r.thrown;
    // Framing counted once, the UARTID package and the extended data make 72. Framing each of the
    // two sections separately would give 88.
    EXPECT_EQ(parser.GetTimDescriptor().GetTimHeader().SizeOfReserved, 16u + 16u + 40u);
}

TEST(BlfParser, OverLongLineOrHugeCountFailsTheParse)
{
    it::TempDir dir;
    CBlfParser parser;
    // The long line is a comment, 1102 characters in all, so the length limit applies to lines
    // that carry no setting too.
    const std::string longLine = "; " + std::string(1100, 'x') + "\n";
    ParseResult r = ParseText(parser, dir, blftest::SmallBlf("Processor_Type = VESTAL", longLine));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.thrown.find("Line too long"), std::string::npos);

    // 4097 shows that the limit is no higher than 4096. 4294967295 is the largest 32-bit value and
    // would be -1 as a signed number, so it must not slip below the limit that way.
    for (const char* count : {"Number_of_Images = 0x7FFFFFFF", "Number_of_Images = 4097",
                              "Number_of_Images = 4294967295"}) {
        r = ParseText(parser, dir, blftest::SmallBlf(std::string("Processor_Type = VESTAL\n") + count, ""));
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.thrown.find("Too many entries"), std::string::npos) << count;
    }
    r = ParseText(parser, dir,
                  blftest::SmallBlf("Processor_Type = VESTAL", "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 5000\n"));
    // The message has to name the key that carried the excessive count.
    EXPECT_NE(r.thrown.find("Total_Eraseonly_Areas"), std::string::npos);
}

TEST(BlfParser, DriverRulesForPlatformsAndFlags)
{
    it::TempDir dir;
    CBlfParser parser;
    // The text declares a trusted board but has no signature section, so the last argument tells
    // the parser not to read one.
    ParseResult r = ParseText(parser, dir,
                              blftest::SmallBlf("Processor_Type = VESTAQ_A0\nTrusted = 0x1\nNumber_of_Keys = 0",
                                                "QSM_Save_State_Flash_Signature = 0x12\n[Flash_Options]\n"
                                                "Reset_BBT = 1\nProductionMode = 7\n"),
                              false);
    ASSERT_TRUE(r.ok) << r.thrown;
    EXPECT_TRUE(parser.GetBlfSettings().Trusted);  // "0x1" reads as 1
    EXPECT_TRUE(parser.GetBlfSettings().Reset_BBT);
    EXPECT_EQ(parser.GetBlfSettings().ProductionMode, 7u);
    // Trusted: the save-state texts come from the BLF (a later section's key counts too).
    EXPECT_EQ(parser.GetTimDescriptor().GetQsmSaveStateFlashSignature(), "0x12");

    r = ParseText(parser, dir, blftest::SmallBlf("Processor_Type = VESTAP", "[Flash_Options]\nProductionMode = 7\n"));
    ASSERT_TRUE(r.ok);
    // The same ProductionMode = 7 that VESTAQ_A0 kept is dropped for VESTAP. The parser is reused,
    // so this also shows that the earlier 7 does not survive a new parse.
    EXPECT_EQ(parser.GetBlfSettings().ProductionMode, 0u);
    // The text has no Number_of_Images, and the header then holds 0xFFFFFFFF rather than 0.
    EXPECT_EQ(parser.GetTimDescriptor().GetTimHeader().NumImages, 0xFFFFFFFFu);
}

TEST(BlfParser, FailedKeyFileLeavesNoFlag)
{
    CBlfParser parser;
    // A relative key file cannot be resolved when the program folder is unknown.
    SetProgramFolderProvider([]() -> std::string { ThrowZmrbhd("%s", "no program folder"); });
    testing::internal::CaptureStdout();
    EXPECT_THROW(parser.SetSignatureKeyFile("keys/signing.keys"), CZMRBHDexception);
    testing::internal::GetCapturedStdout();
    // The provider is set for the whole program, so the throwing one has to be removed here or
    // later tests would run into it.
    SetProgramFolderProvider({});
    EXPECT_FALSE(parser.IsKeyFileSet());

    it::TempDir dir;
    it::ScopedProgramFolder program(dir.path());
    // The file does not exist in `dir`. Setting the name only resolves it against the program
    // folder; it does not require the file to be there.
    parser.SetSignatureKeyFile("signing.keys");
    EXPECT_TRUE(parser.IsKeyFileSet());
    EXPECT_EQ(parser.GetKeyFilePath(), dir / "signing.keys");
}

// True when the parse failed (false or a library exception) in a child
// that did not hang.
bool ParseFails(const std::string& blf, const std::string& keyFile = "")
{
    const it::ChildResult r = it::RunInChild([&] {
        // The child's stdout is discarded. If that cannot be done the child reports false, which
        // counts as not passed.
        if (!std::freopen("/dev/null", "w", stdout))
            return false;
        CBlfParser parser;
        try {
            if (!keyFile.empty())
                parser.SetSignatureKeyFile(keyFile);
            return !parser.ParseBlfFile(blf, false, true, false);
        } catch (const CZMRBHDexception&) {
            return true;
        }
    });
    // A child that hung gets its own failure naming the BLF, apart from the result returned to the
    // caller.
    EXPECT_FALSE(r.timedOut) << blf;
    return r.passed;
}

// mkfifo fails on an existing path, so whatever is there is removed first. The ASSERT requires a
// void function and ends only this helper, not the calling test.
void MakeFifo(const std::string& path)
{
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Opening a FIFO for reading normally waits until something opens it for writing, and nothing here
// ever does. The reads therefore run in child processes, where a blocked one can be detected.
TEST(BlfParser, FifoInPlaceOfAFileFailsInsteadOfBlocking)
{
    it::TempDir dir;
    it::ScopedProgramFolder program(dir.path());
    MakeFifo(dir / "fifo");

    // The BLF itself, read by the lookup and by the extended reserved data.
    EXPECT_TRUE(ParseFails(dir / "fifo"));
    EXPECT_TRUE(it::RunInChild([&] {
                    if (!std::freopen("/dev/null", "w", stdout))
                        return false;
                    return !CExtendedReservedData("VESTAL").ParseBlfSection(dir / "fifo");
                }).passed);
    // The key file of a trusted board.
    const std::string trusted = blftest::CopyBoard(dir, "board_trusted_rsa2048.blf");
    EXPECT_TRUE(ParseFails(trusted, dir / "fifo"));
    // A patch file named by the reserved data.
    it::WriteText(dir / "htfx.blf", blftest::SmallBlf("Processor_Type = VESTAL",
                                                      "[Reserved_Data]\nHTFX\nHTFX_PATH = fifo\nEnd_HTFX\n"
                                                      "[End_Reserved_Data]\n"));
    EXPECT_TRUE(ParseFails(dir / "htfx.blf"));

    // An image: the parse takes it as present, the build must refuse it.
    const std::string board = blftest::CopyBoard(dir, "board_emmc_untrusted.blf");
    // Has to follow CopyBoard, which writes obm.bin as a regular file; the FIFO then takes its
    // place.
    MakeFifo(dir / "obm.bin");
    const it::ChildResult build = it::RunInChild([&] {
        if (!std::freopen("/dev/null", "w", stdout))
            return false;
        CBlfParser parser;
        // A failing parse makes the child report false, so the test passes only if the parse
        // succeeds and the build is what refuses the FIFO.
        if (!parser.ParseBlfFile(board, false, false, false))
            return false;
        CTimDescriptor& tim = parser.GetTimDescriptor();
        std::erase_if(tim.GetImageList(), [](const auto& image) { return !image->GetImageEnable(); });
        tim.GetTimHeader().NumImages = static_cast<uint32_t>(tim.GetImageList().size());
        CImageBuilder builder;
        return !builder.BuildTim(tim, 0, parser.GetPlatformType(), "", false, false, false);
    });
    EXPECT_FALSE(build.timedOut);
    EXPECT_TRUE(build.passed);

    // The base services that read files.
    EXPECT_TRUE(it::RunInChild([&] {
                    errno = 0;
                    if (!std::freopen("/dev/null", "w", stdout))
                        return false;
                    // && evaluates from left to right, so errno is read straight after
                    // OpenRegularFile, before the other calls can change it.
                    return OpenRegularFile(dir / "fifo") == nullptr && errno == EINVAL &&
                           GetFileLength(dir / "fifo") == 0 && !CopyFileContent(dir / "fifo", dir / "copy") &&
                           !IsReadableRegularFile(dir / "fifo");
                }).passed);
    // A refused copy must not leave an empty target file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "copy"));
}

TEST(BlfParser, NestedListsAndHugeFilesStayWithinMemory)
{
    it::TempDir dir;
    // 4096 NAND signatures of 4096 ids each: a small file asking for
    // millions of list objects.
    std::string nand = "Nand_Signature_Number = 4096\n[Nand_Images_list_Property]\n";
    // The lists ask for 4096 * 4096 = 16,777,216 ids in total. Sixteen of them reach 65536 and the
    // seventeenth goes past it, so the limit has to hold for the sum and not just for each count.
    for (int i = 1; i <= 4096; ++i)
        nand += std::to_string(i) + "_NandSign_NandIdNumber = 4096\n";
    it::WriteText(dir / "nand.blf", blftest::SmallBlf("Processor_Type = VESTAL", nand, "NAND"));
    // A 3 GiB BLF that takes no disk space.
    {
        it::WriteText(dir / "huge.blf", blftest::SmallBlf("Processor_Type = VESTAL", ""));
        // Extending with truncate leaves a hole, so the size grows without data being written.
        // off_t{3} makes the shift happen in that type; 3 << 30 does not fit a 32-bit int.
        ASSERT_EQ(::truncate((dir / "huge.blf").c_str(), off_t{3} << 30), 0);
    }
    const struct {
        const char* name;
        const char* message;
    } cases[] = {{"nand.blf", "the NAND id lists hold more than 65536 ids"}, {"huge.blf", "too large"}};
    for (const auto& c : cases) {
        const it::ChildResult r = it::RunInChild(
            [&] {
                if (!std::freopen("/dev/null", "w", stdout))
                    return false;
                CBlfParser parser;
                try {
                    parser.ParseBlfFile(dir / c.name, false, false, false);
                } catch (const CZMRBHDexception& e) {
                    // The message is compared so that a failure for some other reason does not
                    // pass.
                    return e.GetMessage().find(c.message) != std::string::npos;
                }
                return false;
            },
            60);
        EXPECT_TRUE(r.passed) << c.name;
        // 160 MiB is far below both the 3 GiB file and what millions of list objects would take,
        // so the input must be refused before it is loaded or expanded.
        EXPECT_LT(r.peakKiB, 160u * 1024) << c.name;
    }
}

// BuildTim on the parsed descriptor as it is; console output dropped.
bool BuildParsed(CBlfParser& parser, std::string* out = nullptr)
{
    // The image list is not pruned here, unlike in BuildTimBytes. That leaves it to the test
    // whether disabled images are still in it when the build runs.
    CTimDescriptor& tim = parser.GetTimDescriptor();
    CImageBuilder builder;
    testing::internal::CaptureStdout();
    const bool ok = builder.BuildTim(tim, static_cast<int>(parser.GetBlfSettings().FlashAddress40Bit),
                                     parser.GetPlatformType(), "", false, tim.IsTrusted(), false);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out)
        *out = printed;
    return ok;
}

TEST(BlfEndToEnd, TimIsNeverWrittenOverOneOfItsImages)
{
    // The TIM's path names the boot loader directly, or through a folder
    // that does not exist (the path rule then drops the folder).
    for (const char* timPath : {"obm.bin", "out/obm.bin", "./images/../obm.bin"}) {
        it::TempDir dir;
        it::ScopedProgramFolder program(dir.path());
        const std::string blf = blftest::CopyBoard(dir, "board_emmc_untrusted.blf");
        std::string text = it::ReadText(blf);
        // 12 is the length of "tim_emmc.bin", so just the file name is swapped for the clashing
        // path.
        text.replace(text.find("tim_emmc.bin"), 12, timPath);
        it::WriteText(blf, text);
        // Taken before the parse, because the parse may already create the TIM file. The final
        // comparison thus covers damage done by either step.
        const std::vector<uint8_t> image = it::ReadFile(dir / "obm.bin");
        CBlfParser parser;
        ASSERT_TRUE(blftest::Parse(parser, blf)) << timPath;
        CTimDescriptor& tim = parser.GetTimDescriptor();
        // Disabled images would make the build fail for a different reason, a missing file, and
        // the refusal tested here might never be reached.
        std::erase_if(tim.GetImageList(), [](const auto& entry) { return !entry->GetImageEnable(); });
        tim.GetTimHeader().NumImages = static_cast<uint32_t>(tim.GetImageList().size());
        std::string out;
        EXPECT_FALSE(BuildParsed(parser, &out)) << timPath;
        EXPECT_NE(out.find("is the image file"), std::string::npos) << out;
        EXPECT_EQ(it::ReadFile(dir / "obm.bin"), image) << timPath;
    }
}

TEST(BlfEndToEnd, FailedBuildLeavesNoTimWhereThereWasNone)
{
    it::TempDir dir;
    it::ScopedProgramFolder program(dir.path());
    const std::string blf = blftest::CopyBoard(dir, "board_emmc_untrusted.blf");
    ASSERT_FALSE(std::filesystem::exists(dir / "tim_emmc.bin"));

    // The list as parsed still holds the disabled images, one of them a
    // missing file: the build fails, and the TIM the parse created goes.
    CBlfParser parser;
    ASSERT_TRUE(blftest::Parse(parser, blf));
    // The parse itself creates the TIM file, so the check after the failed build proves a removal
    // and not merely that nothing was written.
    ASSERT_TRUE(std::filesystem::exists(dir / "tim_emmc.bin"));
    std::string out;
    EXPECT_FALSE(BuildParsed(parser, &out));
    EXPECT_NE(out.find("Cannot open image file name"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir / "tim_emmc.bin"));

    // With the disabled images pruned the build succeeds: one record per
    // enabled image, in list order (TIMH, OBMI).
    ASSERT_TRUE(blftest::Parse(parser, blf));
    CTimDescriptor& tim = parser.GetTimDescriptor();
    std::erase_if(tim.GetImageList(), [](const auto& entry) { return !entry->GetImageEnable(); });
    tim.GetTimHeader().NumImages = static_cast<uint32_t>(tim.GetImageList().size());
    ASSERT_TRUE(BuildParsed(parser));
    const std::vector<uint8_t> built = it::ReadFile(dir / "tim_emmc.bin");
    // 56 + 2 * 96 = 248 bytes cover the header and two image records, so the reads below stay
    // inside the buffer.
    ASSERT_GE(built.size(), 56u + 2 * 96);
    EXPECT_EQ(Le32(built, 44), 2u);               // NumImages
    EXPECT_EQ(Le32(built, 56), 0x54494D48u);      // TIMH
    EXPECT_EQ(Le32(built, 56 + 96), 0x4F424D49u);  // OBMI

    // A signed build that fails removes the TIM the parse created as well,
    // and never a TIM that was there before the parse.
    it::TempDir trustedDir;
    it::ScopedProgramFolder trustedProgram(trustedDir.path());
    const std::string trusted = blftest::CopyBoard(trustedDir, "board_trusted_rsa2048.blf");
    for (const bool existedBefore : {false, true}) {
        // Each round starts without a TIM; removing a file that is not there is no error. An empty
        // file is then enough to count as present before the parse.
        std::filesystem::remove(trustedDir / "tim_trusted.bin");
        if (existedBefore)
            it::WriteText(trustedDir / "tim_trusted.bin", "");
        CBlfParser signing;
        ASSERT_TRUE(blftest::Parse(signing, trusted));
        CTimDescriptor& signed_ = signing.GetTimDescriptor();
        std::erase_if(signed_.GetImageList(), [](const auto& entry) { return !entry->GetImageEnable(); });
        signed_.GetTimHeader().NumImages = static_cast<uint32_t>(signed_.GetImageList().size());
        // The key is replaced only after the parse, so the parse succeeds and it is the build that
        // fails.
        signed_.GetDigitalSignature().SetKey(std::make_unique<CRSAKey>());  // no key words at all
        EXPECT_FALSE(BuildParsed(signing));
        // What is compared is whether the file exists, not its contents: gone if the parse created
        // it, still there if it came first.
        EXPECT_EQ(std::filesystem::exists(trustedDir / "tim_trusted.bin"), existedBefore);
    }
}

}  // namespace blf_parser_test
