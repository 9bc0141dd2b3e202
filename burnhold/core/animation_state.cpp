/*
 * Steps a wrapping frame index; the >= test also brings index 7 back to 0 after the strip shrinks
 * to 3 frames.
 */
#include "burnhold/core/animation_state.h"

void AnimationState::SetFrames(int count)
{
    m_running = false;
    m_count = count;
}

int AnimationState::Play()
{
    if (m_count <= 0 || m_running)
        return 0;
    m_running = true;
    return 1;
}

void AnimationState::Step()
{
    if (m_count <= 0)
        return;
    ++m_frame;
    if (m_frame >= m_count)
        m_frame = 0;
}
