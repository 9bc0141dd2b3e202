#pragma once

// The frame stepping of the activity logo: a strip of frames shown one
// after the other every interval, started once and stopped by a new strip.
class AnimationState {
public:
    static constexpr int kIntervalMs = 500;

    // A new set of frames stops a running animation; the frame index is
    // kept (it wraps on the next step).
    void SetFrames(int count);
    // 1 when it starts, 0 when there is nothing to show or it runs already.
    int Play();
    void Stop() { m_running = false; }
    // One timer step: the next frame, back to 0 after the last.
    void Step();

    int Frame() const { return m_frame; }
    int FrameCount() const { return m_count; }
    bool Running() const { return m_running; }

private:
    int m_frame = 0;
    int m_count = -1;
    bool m_running = false;
};
