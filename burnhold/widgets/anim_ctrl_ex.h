#pragma once

// The activity logo: the frames of a bitmap strip shown in turn.

#include "burnhold/core/animation_state.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QWidget>

class CAnimCtrlEx : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrameWidth = 100;

    explicit CAnimCtrlEx(QWidget* parent = nullptr);

    // Loads strip `bitmapId` (a 100-pixel-wide frame per step) from the
    // program's images. 0 when there is no such strip; the frames stay.
    int LoadStrip(int bitmapId);
    // Makes `frames` the frames; a running animation stops. Returns 1.
    int SetImageList(const QList<QPixmap>& frames);
    // 1 when it started, 0 when there is nothing to show or it runs.
    int Play();
    void SetBackground(const QColor& colour) { m_background = colour; }

    int FrameIndex() const { return m_state.Frame(); }
    int FrameCount() const { return m_state.FrameCount(); }
    bool Running() const { return m_state.Running(); }
    int TimerId() const { return m_timerId; }
    QSize sizeHint() const override;

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    AnimationState m_state;
    QList<QPixmap> m_frames;
    QColor m_background;  // invalid: no background
    int m_timerId = 0;
};
