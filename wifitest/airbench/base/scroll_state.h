// Position of one of the sheet's scroll bars and how far a scroll request
// moves the window, by the scroll codes of the bar.
#pragma once

#include <optional>

enum ScrollCode {
    SB_LINEUP = 0, SB_LINELEFT = 0,
    SB_LINEDOWN = 1, SB_LINERIGHT = 1,
    SB_PAGEUP = 2, SB_PAGELEFT = 2,
    SB_PAGEDOWN = 3, SB_PAGERIGHT = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6, SB_LEFT = 6,
    SB_BOTTOM = 7, SB_RIGHT = 7,
    SB_ENDSCROLL = 8,
};

class ScrollState {
public:
    ScrollState(int minimum = 0, int maximum = 0, int position = 0)
        : m_min(minimum), m_max(maximum), m_pos(position)
    {
    }
    void SetRange(int minimum, int maximum);
    int Position() const { return m_pos; }
    int Minimum() const { return m_min; }
    int Maximum() const { return m_max; }

    // Vertical bar: one pixel per unit, line and page alike. Returns the
    // distance to scroll the window by, or nothing when nothing moves.
    std::optional<int> OnVScroll(int code, int thumb);
    // Horizontal bar: lines of 1 unit, pages of 5, 10 pixels per unit.
    std::optional<int> OnHScroll(int code, int thumb);

private:
    std::optional<int> Step(int units, int pixelsPerUnit);
    std::optional<int> Jump(int target, int pixelsPerUnit);

    int m_min;
    int m_max;
    int m_pos;
};
