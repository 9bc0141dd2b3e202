/*
 * Shows a row of equally wide pictures as a timed animation. A strip is cut into frames, the
 * animation state picks the current index, and a Qt timer steps that state and repaints. New
 * frames stop the timer first, so Play has to be called again after them.
 */
#include "burnhold/widgets/anim_ctrl_ex.h"

#include <QPainter>
#include <QTimerEvent>

// The strips are built into this library; a static library's images must
// be registered by hand before the first use.
static void LoadProgramImages()
{
    // The macro declares a function at global scope, so it must stay outside any namespace.
    Q_INIT_RESOURCE(burnhold);
}

CAnimCtrlEx::CAnimCtrlEx(QWidget* parent) : QWidget(parent)
{
    static const bool loaded = (LoadProgramImages(), true);
    Q_UNUSED(loaded);
    // The paint draws every pixel; no background erase first.
    setAttribute(Qt::WA_OpaquePaintEvent, m_background.isValid());
}

int CAnimCtrlEx::LoadStrip(int bitmapId)
{
    const QPixmap strip(QStringLiteral(":/burnhold/strip%1.xpm").arg(bitmapId));
    if (strip.isNull())
        return 0;
    QList<QPixmap> frames;
    // Only whole frames are cut: a strip 250 pixels wide gives frames at 0 and 100, and the last
    // 50 pixels are dropped.
    for (int x = 0; x + kFrameWidth <= strip.width(); x += kFrameWidth)
        frames.append(strip.copy(x, 0, kFrameWidth, strip.height()));
    return SetImageList(frames);
}

int CAnimCtrlEx::SetImageList(const QList<QPixmap>& frames)
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    m_frames = frames;
    m_state.SetFrames(static_cast<int>(frames.size()));
    if (!frames.isEmpty())
        resize(frames.front().size());
    updateGeometry();
    repaint();
    return 1;
}

int CAnimCtrlEx::Play()
{
    if (m_state.Play() == 0)
        return 0;
    m_timerId = startTimer(AnimationState::kIntervalMs);
    return 1;
}

QSize CAnimCtrlEx::sizeHint() const
{
    return m_frames.isEmpty() ? QSize(20, 20) : m_frames.front().size();
}

void CAnimCtrlEx::timerEvent(QTimerEvent* event)
{
    // Timers other than the animation's go to the base class, as does everything while none runs,
    // when the id is 0.
    if (event->timerId() != m_timerId || m_timerId == 0) {
        QWidget::timerEvent(event);
        return;
    }
    m_state.Step();
    repaint();
}

void CAnimCtrlEx::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_background.isValid())
        painter.fillRect(rect(), m_background);
    const int frame = m_state.Frame();
    // With no current frame only the background, if one is set, is painted.
    if (frame < 0 || frame >= m_frames.size())
        return;
    const QPixmap& picture = m_frames.at(frame);
    painter.drawPixmap((width() - picture.width()) / 2, (height() - picture.height()) / 2, picture);
}
