/*
 * Sorts board types by WLAN count into two sets that do not overlap; a type in neither, such as 1,
 * gets 0 from both.
 */
#include "wifitest/airbench/base/board.h"

int IsTwoWlanBoard(int boardType)
{
    switch (boardType) {
    case 5: case 6: case 12: case 13: case 15: case 17: case 18: case 21: case 22:
    case 24: case 25: case 26: case 27: case 28: case 30:
        return 1;
    default:
        return 0;
    }
}

int IsThreeWlanBoard(int boardType)
{
    return boardType == 23 || boardType == 29 ? 1 : 0;
}
