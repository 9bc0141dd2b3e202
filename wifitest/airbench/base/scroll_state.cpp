/*
 * Turns scroll codes into a new position and the pixel distance for the window, which has the
 * opposite sign because content moves against the bar.
 */
#include "wifitest/airbench/base/scroll_state.h"

// Pulls the position into the new range without reporting a distance: 60 becomes 40 when the
// maximum drops to 40.
void ScrollState::SetRange(int minimum, int maximum)
{
    m_min = minimum;
    m_max = maximum;
    if (m_pos < m_min)
        m_pos = m_min;
    if (m_pos > m_max)
        m_pos = m_max;
}

std::optional<int> ScrollState::Step(int units, int pixelsPerUnit)
{
    const int next = m_pos + units;
    // A step that would leave the range is refused whole: at 8 of 0..10, a page of 5 moves
    // nothing.
    if (next < m_min || next > m_max)
        return std::nullopt;
    m_pos = next;
    return -units * pixelsPerUnit;
}

std::optional<int> ScrollState::Jump(int target, int pixelsPerUnit)
{
    const int old = m_pos;
    m_pos = target;
    // From 3 to 7 at 10 pixels gives -40; a jump to the current position gives 0, not nothing.
    return (old - target) * pixelsPerUnit;
}

std::optional<int> ScrollState::OnVScroll(int code, int thumb)
{
    switch (code) {
    case SB_LINEUP:
    case SB_PAGEUP:
        return Step(-1, 1);
    case SB_LINEDOWN:
    case SB_PAGEDOWN:
        return Step(1, 1);
    case SB_THUMBTRACK:
        return Jump(thumb, 1);
    case SB_TOP:
        return Jump(m_min, 1);
    case SB_BOTTOM:
        return Jump(m_max, 1);
    default:
        return std::nullopt;
    }
}

std::optional<int> ScrollState::OnHScroll(int code, int thumb)
{
    switch (code) {
    case SB_LINELEFT:
        return Step(-1, 10);
    case SB_LINERIGHT:
        return Step(1, 10);
    case SB_PAGELEFT:
        return Step(-5, 10);
    case SB_PAGERIGHT:
        return Step(5, 10);
    case SB_THUMBTRACK:
        return Jump(thumb, 10);
    case SB_LEFT:
        return Jump(m_min, 10);
    case SB_RIGHT:
        return Jump(m_max, 10);
    default:
        return std::nullopt;
    }
}
