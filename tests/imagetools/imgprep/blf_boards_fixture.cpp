// The BLF tests' fixture boards, shared with the writer tests here.
#include "imagetools/blf/blf_board_fixture.cpp"  // NOLINT(bugprone-suspicious-include)
