/*
 * Pins which board numbers count as two-WLAN or three-WLAN boards; a number in neither set must
 * give 0 from both functions.
 */
#include "wifitest/airbench/base/board.h"

#include <gtest/gtest.h>

#include <set>

TEST(Board, WlanCountOfEveryConfiguration)
{
    const std::set<int> two = {5, 6, 12, 13, 15, 17, 18, 21, 22, 24, 25, 26, 27, 28, 30};
    const std::set<int> three = {23, 29};
    // Includes -1 and 31, which neither set holds.
    for (int board = -1; board <= 31; ++board) {
        EXPECT_EQ(IsTwoWlanBoard(board), two.count(board) ? 1 : 0) << board;
        EXPECT_EQ(IsThreeWlanBoard(board), three.count(board) ? 1 : 0) << board;
    }
}
