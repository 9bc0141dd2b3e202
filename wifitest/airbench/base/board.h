// How many WLAN interfaces a board configuration (the General page's
// "IC Type" index 0..30) carries.
#pragma once

int IsTwoWlanBoard(int boardType);
int IsThreeWlanBoard(int boardType);
