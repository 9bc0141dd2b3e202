// Vaultread started as a real process offscreen with its own boxes: a
// parse of nothing gives the failure box under the program's name.
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(VaultreadProgram, StartsAndAnswersThroughItsOwnBoxes)
{
    const it::RunResult run = it::Run({DIALOG_SMOKE_CHILD, "vaultread"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "window: Vaultscan 4.9.1.3\nbox: Vaultread|Call DrelkLoader.dll Failed!\n");
}
