#include "burnhold/core/animation_state.h"

#include <gtest/gtest.h>

#include <vector>

TEST(AnimationState, TwoFramesAlternateAndPlayStartsOnce)
{
    AnimationState state;
    EXPECT_EQ(state.Play(), 0);  // nothing to show yet
    state.SetFrames(2);
    EXPECT_EQ(AnimationState::kIntervalMs, 500);
    EXPECT_EQ(state.Play(), 1);
    EXPECT_EQ(state.Play(), 0);
    std::vector<int> shown{state.Frame()};
    for (int step = 0; step < 4; ++step) {
        state.Step();
        shown.push_back(state.Frame());
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 0, 1, 0}));

    // A new strip stops the animation and keeps the frame index.
    state.Step();
    state.SetFrames(3);
    EXPECT_FALSE(state.Running());
    EXPECT_EQ(state.Frame(), 1);
    EXPECT_EQ(state.Play(), 1);
}
