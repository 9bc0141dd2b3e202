/*
 * Drives the strip animation by hand: the test takes the timer id from the control and sends it
 * timer events itself, with no event loop and no waiting.
 */
#include "burnhold/widgets/anim_ctrl_ex.h"

#include <QCoreApplication>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <vector>

namespace {

void Tick(CAnimCtrlEx& logo, int timerId)
{
    // sendEvent delivers before it returns and does not take ownership, so the event can live on
    // the stack and the frame index can be read at once.
    QTimerEvent tick(timerId);
    QCoreApplication::sendEvent(&logo, &tick);
}

TEST(AnimCtrlEx, StripFramesAlternateOnItsOwnTimer)
{
    CAnimCtrlEx logo;
    ASSERT_EQ(logo.LoadStrip(404), 1);
    EXPECT_EQ(logo.FrameCount(), 2);
    EXPECT_EQ(logo.size(), QSize(100, 20));
    EXPECT_EQ(logo.Play(), 1);
    const int timer = logo.TimerId();
    EXPECT_NE(timer, 0);
    EXPECT_EQ(logo.Play(), 0);  // one timer only
    EXPECT_EQ(logo.TimerId(), timer);

    std::vector<int> frames{logo.FrameIndex()};
    for (int i = 0; i < 3; ++i) {
        Tick(logo, timer);
        frames.push_back(logo.FrameIndex());
    }
    // The first entry is read before any tick; three ticks over two frames then give 1, 0, 1.
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 0, 1}));
    Tick(logo, timer + 1000);  // another timer is not ours
    EXPECT_EQ(logo.FrameIndex(), 1);

    EXPECT_EQ(logo.LoadStrip(999), 0);  // no such strip: frames stay
    EXPECT_EQ(logo.FrameCount(), 2);
    EXPECT_TRUE(logo.Running());
    EXPECT_EQ(logo.LoadStrip(403), 1);  // another strip stops it
    EXPECT_FALSE(logo.Running());
    EXPECT_EQ(logo.Play(), 1);
}

}  // namespace
