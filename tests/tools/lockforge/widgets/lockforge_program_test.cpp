// Lockforge started as a real process offscreen with its own boxes: the
// generate command without a file name shows its box, answered by a timer.
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(LockforgeProgram, StartsAndAnswersThroughItsOwnBoxes)
{
    const it::RunResult run = it::Run({DIALOG_SMOKE_CHILD, "lockforge"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "window: Lockforge 4.1.0.0\nbox: Lockforge 4.1.0.0|Please Input MEP File name\n");
}
