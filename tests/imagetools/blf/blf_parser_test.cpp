#include "imagetools/blf/blf_parser.h"

#include <gtest/gtest.h>

#include "imagetools/blf/blf_board_fixture.h"
#include "imagetools/tim/tim_format.h"
#include "support/test_support.h"

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t off)
{
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24;
}

bool OpensslVerify(const it::TempDir& dir, const std::string& pubPem, const std::vector<uint8_t>& tbs,
                   const std::vector<uint8_t>& sig)
{
    it::WriteFile(dir / "tbs.bin", tbs);
    it::WriteFile(dir / "sig.bin", sig);
    const it::RunResult r =
        it::Run({"openssl", "dgst", "-sha256", "-verify", pubPem, "-signature", dir / "sig.bin", dir / "tbs.bin"});
    return r.exitCode == 0 && r.out.find("Verified OK") != std::string::npos;
}

// Offset of the reserved area: after the header, the image and key records.
size_t ReservedOffset(const std::vector<uint8_t>& tim)
{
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
    EXPECT_EQ(Le32(tim, reserved + sizeOfReserved - 8), 0x5465726Du);
    ASSERT_EQ(tim.size(), reserved + sizeOfReserved + DsRecord::kByteSize);

    const std::vector<uint8_t> tbs(tim.begin(), tim.end() - 256);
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
    std::string rest =
        blftest::CutSection(it::ReadText(blf), "[Digital_Signature_Data]", "End_Digital_Signature_Data", &signature);
    rest = blftest::CutSection(rest, "[DTIM_Keys_Data]", "End_DTIM_Keys_Data", &dtim);
    const std::string keys = signature + dtim;
    it::TempDir other;
    it::WriteText(other / "board.blf", rest);
    it::WriteText(other / "signing.keys", keys);
    blftest::CopyBoard(other, "board_trusted_rsa2048.blf");  // the images
    CBlfParser parser;
    parser.SetSignatureKeyFile(other / "signing.keys");
    ASSERT_TRUE(blftest::Parse(parser, other / "board.blf"));
    EXPECT_EQ(blftest::BuildTimBytes(parser), expected);
}

}  // namespace
