/*
 * Checks the building of command frames and the decoding of replies on plain byte arrays, without
 * a session or a device. Reply turns a byte list into an OrvStatus as a finished read would leave
 * it, and the decoders take their fields from there. Several cases give a length or count that
 * disagrees with the bytes present, since these values come from the device and must not lead a
 * decoder past its data.
 */
#include "download/linux/orv_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace orv_protocol_test {

// Sets received along with the bytes, because the decoders use it to tell what was really read.
// The list has to fit into raw; the copy does not check.
OrvStatus Reply(std::vector<uint8_t> bytes)
{
    OrvStatus reply;
    std::memcpy(reply.raw, bytes.data(), bytes.size());
    reply.received = static_cast<uint32_t>(bytes.size());
    return reply;
}

TEST(OrvProtocol, CommandFrameIsHeaderThenData)
{
    OrvCommand command;
    const uint8_t data[] = {0x10, 0x20, 0x30, 0x40};
    ASSERT_EQ(command.Build(0x2A, 7, 4, data, 4), 12u);
    // The header is the command, SEQ, a zero byte, the flags and a 4-byte little-endian length, so
    // 8 + 4 data bytes give 12.
    const uint8_t expected[] = {0x2A, 7, 0, 4, 4, 0, 0, 0, 0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(0, std::memcmp(command.raw, expected, sizeof(expected)));
    EXPECT_EQ(command.Build(0x20, 0, 0, nullptr, 0), 8u);
    std::vector<uint8_t> big(16385);
    EXPECT_EQ(command.Build(0x22, 1, 0, big.data(), 16385), 0u) << "more than 16384 data bytes never fit";
    EXPECT_EQ(command.Build(0x22, 1, 0, big.data(), 16384), 16392u);
}

TEST(OrvProtocol, DataHeaderGrantUsesAtMostFourBytesThatWereRead)
{
    // The grant is little-endian and built from the smallest of LEN, four, and the data bytes
    // received. LEN 200 therefore uses four bytes, and LEN 4 with only two bytes read gives
    // 0x0201.
    struct Case {
        std::vector<uint8_t> reply;
        uint32_t grant;
    } cases[] = {
        {{0x2A, 1, 0, 0, 0, 0}, 0},                                         // LEN 0
        {{0x2A, 1, 0, 0, 0, 2, 0x34, 0x12, 0xFF, 0xFF}, 0x1234},            // LEN 2
        {{0x2A, 1, 0, 0, 4, 4, 0x00, 0x40, 0x00, 0x00}, 0x4000},            // LEN 4
        {{0x2A, 1, 0, 0, 0, 200, 0x01, 0x02, 0x03, 0x04}, 0x04030201},      // LEN 200
        {{0x2A, 1, 0, 0, 0, 4, 0x01, 0x02}, 0x0201},                        // cut short by the transfer
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeDataHeaderGrant(Reply(c.reply)), c.grant) << "LEN " << int(c.reply[5]);
    // Byte 4 of a reply holds the flags, and the value 4 there grants fast download; cases[1] has
    // 0.
    EXPECT_TRUE(DataHeaderFastGranted(Reply(cases[2].reply)));
    EXPECT_FALSE(DataHeaderFastGranted(Reply(cases[1].reply)));
}

std::vector<uint8_t> VersionReply(uint8_t len)
{
    // version "V1.2" and processor "ABCD" stored last character first;
    // date 0x20150805; DDR vendor "1F" (byte 19 high digit); DDR code 8;
    // eMMC 16 GiB.
    std::vector<uint8_t> r = {0x20, 0, 0, 0, 0, len, '2', '.', '1', 'V', 0x05, 0x08, 0x15, 0x20,
                              'D', 'C', 'B', 'A', 'F', '1', 0, 0, 8, 0, 0, 0, 16, 0, 0, 0};
    return r;
}

TEST(OrvProtocol, GetVersionFieldsDependOnLen)
{
    // All three replies hold the same 30 bytes and differ only in LEN, so a field behind LEN must
    // be reported as absent even though its bytes are there.
    const OrvVersionInfo rom = DecodeGetVersion(Reply(VersionReply(16)));
    EXPECT_STREQ(rom.version, "V1.2");
    EXPECT_STREQ(rom.date, "20150805");
    EXPECT_EQ(rom.dateValue, 0x20150805u);
    EXPECT_STREQ(rom.processor, "ABCD");
    EXPECT_FALSE(rom.ddrReported);
    EXPECT_FALSE(rom.emmcReported);

    const OrvVersionInfo ddr = DecodeGetVersion(Reply(VersionReply(20)));
    EXPECT_TRUE(ddr.ddrReported);
    EXPECT_EQ(ddr.ddrVendorId, 0x1Fu);
    EXPECT_EQ(ddr.ddrSizeCode, 8u);
    EXPECT_FALSE(ddr.emmcReported);

    const OrvVersionInfo emmc = DecodeGetVersion(Reply(VersionReply(24)));
    EXPECT_TRUE(emmc.emmcReported);
    EXPECT_EQ(emmc.emmcSizeGiB, 16u);
}

TEST(OrvProtocol, ReportsDecodeAndCrcPairsAreCapped)
{
    // The totals are little-endian, E8 03 being 1000, and the image id is stored last character
    // first. The size of 78 is the 6-byte header plus 72.
    std::vector<uint8_t> bad = {0x37, 0, 0, 0, 0, 72, 20, 0, 0, 0, 0xE8, 0x03, 0, 0, 'D', 'F', 'B', 'F', 20, 0, 0, 0};
    bad.resize(78);
    const BadBlockReport b = DecodeBadBlockReport(Reply(bad));
    EXPECT_EQ(b.totalBadBlocks, 20u);
    EXPECT_EQ(b.totalBlocks, 1000u);
    EXPECT_EQ(b.images[0].imageId, 0x46424644u);  // 'FBFD'
    EXPECT_EQ(b.images[0].badBlocks, 20u);

    // The 264 data bytes do not fit the one-byte LEN, which holds 264 - 256 = 8. The decoder has
    // to find the pairs without relying on it.
    std::vector<uint8_t> crc = {0x38, 0, 0, 0, 0, 8, 0x78, 0x56, 0x34, 0x12, 40, 0, 0, 0};
    crc.resize(270);
    const ImageCrcReport c = DecodeImageCrcReport(Reply(crc));
    EXPECT_EQ(c.MCPID, 0x12345678u);
    // The decoded count stays as the device sent it, so loops over the pairs have to use
    // ImageCrcPairCount.
    EXPECT_EQ(c.ImageNum, 40u);
    EXPECT_EQ(ImageCrcPairCount(c), 32u) << "a count from the device never reads past the 32 pairs";
}

TEST(OrvProtocol, CodeTablesResolveInRowOrder)
{
    EXPECT_EQ(OrvNotificationTableSize, 12u);
    EXPECT_EQ(OrvErrorCodeTableSize, 244u);
    EXPECT_STREQ(LookupOrvNotification(0x6), "Erase All flash done");
    EXPECT_STREQ(LookupOrvNotification(0xC), "Platform UE Info Operation Done");
    EXPECT_EQ(LookupOrvNotification(0xD), nullptr);
    EXPECT_EQ(LookupOrvNotification(0x0), nullptr);
    // The lookup returns the first row that matches, so a code with both a FUSE_ and a GEU_ row
    // gives the FUSE_ text. Reordering the table would change what is logged.
    EXPECT_STREQ(LookupOrvErrorCode(0x105), "FUSE_NoBurnRequest");
    EXPECT_STREQ(LookupOrvErrorCode(0x119), "FUSE_IncompleteFuseFieldsSetup");
    EXPECT_STREQ(LookupOrvErrorCode(0x9B), "UnknownProtocolCmd");
    EXPECT_STREQ(LookupOrvErrorCode(0x522), "VRD_IMEINotMatch");
    EXPECT_STREQ(LookupOrvErrorCode(0x70),
                 "InvalidOTPHashError, keypair in current blf configuration is not the key of fuse");
    EXPECT_EQ(LookupOrvErrorCode(0x8), nullptr);
    EXPECT_EQ(LookupOrvErrorCode(0xC), nullptr);
    // The GEU_ twins are in the table, after their FUSE_ rows.
    int geu = 0;
    // Calling rfind with position 0 matches only at the start of the text, so a GEU_ further
    // inside is not counted.
    for (size_t i = 0; i < OrvErrorCodeTableSize; ++i)
        geu += std::string(OrvErrorCodeTable[i].text).rfind("GEU_", 0) == 0;
    EXPECT_EQ(geu, 26);
}

TEST(OrvProtocol, MessageKindAndValue)
{
    // After the 6-byte header, byte 6 is the kind and bytes 8 to 11 are the little-endian value.
    const OrvMessage m = DecodeOrvMessage(Reply({0x2B, 0, 0, 0, 0, 6, 1, 0, 0x21, 0, 0, 0}));
    EXPECT_EQ(m.kind, 1);
    EXPECT_EQ(m.value, 0x21u);
}

}  // namespace orv_protocol_test
