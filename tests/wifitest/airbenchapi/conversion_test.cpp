// Hexadecimal text and the 4-bit power and gain codes.
#include <gtest/gtest.h>

#include "wifitest/airbenchapi/airbenchapi.h"

namespace {

TEST(AirbenchConversion, Asc2Hex)
{
    EXPECT_EQ(Asc2Hex('0'), 0);
    EXPECT_EQ(Asc2Hex('9'), 9);
    EXPECT_EQ(Asc2Hex('a'), 10);
    EXPECT_EQ(Asc2Hex('F'), 15);
    // Covers the characters next to the digits and a negative one; 255 marks them all as no digit.
    for (const int8_t c : {int8_t('G'), int8_t(' '), int8_t(0), int8_t(-63) /* 0xC1 */, int8_t('/'), int8_t(':')})
        EXPECT_EQ(Asc2Hex(c), 255) << int(c);
}

TEST(AirbenchConversion, HexToBinStopsAtTheFirstNonDigit)
{
    uint8_t bytes[8] = {};
    EXPECT_EQ(HexToBin("001122AABBCC", bytes, 6), 6);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(HexToBin("00112G", bytes, 3), 2);
    // The pair 2G is not counted, but its first digit is already stored in the high four bits, so
    // bytes past the returned count may have changed.
    EXPECT_EQ(bytes[2], 0x20);
    EXPECT_EQ(HexToBin("0011", bytes, 3), 2);  // the terminator stops the third byte
    // A lone last digit makes no byte.
    EXPECT_EQ(HexToBin("001", bytes, 3), 1);
    EXPECT_EQ(HexToBin("00", bytes, 0), 0);
    EXPECT_EQ(HexToBin("00", bytes, -4), 0);
}

TEST(AirbenchConversion, CodeTables)
{
    struct Case {
        int32_t code, trans, gain, ig;
    };
    // TransData adds 8 within four bits: 0 gives 8, 8 gives 0 and -2 gives 6. The last column is
    // 26 plus twice the gain, so gain 3 gives 32. Gains go in pairs except for 14 and 15, and
    // codes outside 0 to 15 have gain 0.
    const Case cases[] = {{0, 8, 3, 32},   {1, 9, 3, 32},   {2, 10, 2, 30},  {3, 11, 2, 30}, {4, 12, 1, 28},
                          {5, 13, 1, 28},  {6, 14, 0, 26},  {7, 15, 0, 26},  {8, 0, 7, 40},  {9, 1, 7, 40},
                          {10, 2, 6, 38},  {11, 3, 6, 38},  {12, 4, 5, 36},  {13, 5, 5, 36}, {14, 6, 4, 34},
                          {15, 7, 3, 32},  {-2, 6, 0, 26},  {20, 12, 0, 26}, {16, 8, 0, 26}};
    for (const auto& c : cases) {
        EXPECT_EQ(TransData(c.code), c.trans) << c.code;
        EXPECT_EQ(TransRxGainData(c.code), c.gain) << c.code;
        EXPECT_EQ(TransRxGainOffset2IG(c.code), c.ig) << c.code;
    }
}

}  // namespace
