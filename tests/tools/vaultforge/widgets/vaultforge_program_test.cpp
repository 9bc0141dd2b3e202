// Vaultforge started as a real process offscreen with its own boxes: the
// first question of a build, answered No by a timer, stops it.
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(VaultforgeProgram, StartsAndAnswersThroughItsOwnBoxes)
{
    const it::RunResult run = it::Run({DIALOG_SMOKE_CHILD, "vaultforge"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "window: Vaultforge 4.9.1.3\nbox: Vaultforge 4.9.1.3|First IMEI file is NULL,Do you want to "
                       "continue to generate a RD file without it ?\n");
}
