/*
 * Runs a table of scroll codes through the vertical and horizontal handlers and checks both the
 * returned scroll distance and the position left behind.
 */
#include "wifitest/airbench/base/scroll_state.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Case {
    const char* name;
    bool horizontal;
    int position;
    int code;
    // Matters only for SB_THUMBTRACK; the SB_THUMBPOSITION row passes 70 and the position stays at
    // 30.
    int thumb;
    int newPosition;
    // Old position minus new, times 10 on the horizontal bar: 3 to 2 gives 10, 10 to 12 gives -20.
    // Empty when the position does not change.
    std::optional<int> scroll;
};

}  // namespace

TEST(ScrollState, CodesOnBothBars)
{
    // Range 0..100 on both bars.
    const Case cases[] = {
        {"line up at minimum", false, 0, SB_LINEUP, 0, 0, std::nullopt},
        {"line up", false, 10, SB_LINEUP, 0, 9, 1},
        {"page up moves one", false, 10, SB_PAGEUP, 0, 9, 1},
        {"line down at maximum", false, 100, SB_LINEDOWN, 0, 100, std::nullopt},
        {"page down", false, 99, SB_PAGEDOWN, 0, 100, -1},
        {"thumb track", false, 10, SB_THUMBTRACK, 40, 40, -30},
        {"top", false, 30, SB_TOP, 0, 0, 30},
        {"bottom", false, 30, SB_BOTTOM, 0, 100, -70},
        {"thumb position ignored", false, 30, SB_THUMBPOSITION, 70, 30, std::nullopt},
        {"end scroll ignored", false, 30, SB_ENDSCROLL, 0, 30, std::nullopt},
        {"line left at minimum", true, 0, SB_LINELEFT, 0, 0, std::nullopt},
        {"line left", true, 3, SB_LINELEFT, 0, 2, 10},
        {"line right", true, 3, SB_LINERIGHT, 0, 4, -10},
        {"page left below five", true, 4, SB_PAGELEFT, 0, 4, std::nullopt},
        {"page left", true, 5, SB_PAGELEFT, 0, 0, 50},
        {"page right less than five below max", true, 96, SB_PAGERIGHT, 0, 96, std::nullopt},
        {"page right exactly five below max", true, 95, SB_PAGERIGHT, 0, 100, -50},
        {"thumb track", true, 10, SB_THUMBTRACK, 12, 12, -20},
        {"left", true, 7, SB_LEFT, 0, 0, 70},
        {"right", true, 97, SB_RIGHT, 0, 100, -30},
    };
    // A horizontal page is 5 steps and is refused, not clamped, when it does not fit: 95 goes to
    // 100, but 96 stays. A vertical page moves by one.
    for (const Case& c : cases) {
        // A new state for each row keeps the rows independent of their order.
        ScrollState s(0, 100, c.position);
        const auto moved = c.horizontal ? s.OnHScroll(c.code, c.thumb) : s.OnVScroll(c.code, c.thumb);
        EXPECT_EQ(moved, c.scroll) << c.name;
        EXPECT_EQ(s.Position(), c.newPosition) << c.name;
    }
}
