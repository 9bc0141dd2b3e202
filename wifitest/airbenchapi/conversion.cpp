// Hexadecimal text and the 4-bit codes of power differences and receive gains.
#include "wifitest/airbenchapi/airbenchapi.h"

extern "C" {

// Digits give 0 to 15, so 255 can mark a character that is no hexadecimal digit.
uint8_t Asc2Hex(int8_t ch)
{
    if (ch >= '0' && ch <= '9')
        return static_cast<uint8_t>(ch - '0');
    if (ch >= 'a' && ch <= 'f')
        return static_cast<uint8_t>(ch - 'a' + 10);
    if (ch >= 'A' && ch <= 'F')
        return static_cast<uint8_t>(ch - 'A' + 10);
    return 255;
}

// Returns the number of whole bytes converted. For "1aF" and count 2, bytes[0] is 0x1A and the
// result is 1, yet bytes[1] already holds 0xF0 from the lone high digit.
int32_t HexToBin(const char* text, uint8_t* bytes, int32_t count)
{
    if (text == nullptr || bytes == nullptr)
        return 0;
    for (int32_t i = 0; i < count; ++i) {
        // A terminating zero is no digit, so the walk never passes the text's end.
        const uint8_t high = Asc2Hex(static_cast<int8_t>(text[2 * i]));
        if (high == 255)
            return i;
        bytes[i] = static_cast<uint8_t>(high << 4);
        const uint8_t low = Asc2Hex(static_cast<int8_t>(text[2 * i + 1]));
        if (low == 255)
            return i;
        bytes[i] = static_cast<uint8_t>(bytes[i] | low);
    }
    return count > 0 ? count : 0;
}

// Swaps the halves 0..7 and 8..15, so a second call undoes the first: 3 gives 11, and 11 gives 3.
// The range is not checked.
int32_t TransData(int32_t code)
{
    return code <= 7 ? code + 8 : code - 8;
}

// Codes 6 and 7 reach the default, as does a code outside 0..15.
int32_t TransRxGainData(int32_t code)
{
    switch (code) {
    case 0:
    case 1:
    case 15:
        return 3;
    case 2:
    case 3:
        return 2;
    case 4:
    case 5:
        return 1;
    case 14:
        return 4;
    case 12:
    case 13:
        return 5;
    case 10:
    case 11:
        return 6;
    case 8:
    case 9:
        return 7;
    default:
        return 0;
    }
}

// Results are even, from 26 (code 6) to 40 (code 8: 26 + 2 * 7).
int32_t TransRxGainOffset2IG(int32_t code)
{
    return 26 + 2 * TransRxGainData(code);
}

}  // extern "C"
