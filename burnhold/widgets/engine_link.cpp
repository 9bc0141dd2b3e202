#include "burnhold/widgets/engine_link.h"

#include <QElapsedTimer>
#include <QTimer>

QtEngineLink::QtEngineLink(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<RunRecord>("RunRecord");
}

burnhold_engine::WinNotificationCallback QtEngineLink::Callback()
{
    return [this](void* user, int, burnhold_engine::DownloadNotification* record) {
        if (user == nullptr || record == nullptr)
            return;
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waiting.push_back(*record);
            post = !m_deliveryPosted;
            m_deliveryPosted = true;
        }
        if (post)
            QMetaObject::invokeMethod(this, &QtEngineLink::Deliver, Qt::QueuedConnection);
    };
}

void QtEngineLink::Deliver()
{
    // A turn ends after this long; the rest waits for the next turn of the
    // event loop, after timers and paint.
    constexpr qint64 kTurnMs = 5;
    QElapsedTimer turn;
    turn.start();
    for (;;) {
        RunRecord record;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_waiting.empty()) {
                m_deliveryPosted = false;
                return;
            }
            record = m_waiting.front();
            m_waiting.pop_front();
        }
        emit RecordArrived(record);
        if (turn.elapsed() >= kTurnMs) {
            // A zero timer, not a posted event: posted events go before
            // timers and paint, and would take every turn.
            QTimer::singleShot(0, this, &QtEngineLink::Deliver);
            return;
        }
    }
}

size_t QtEngineLink::Waiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size();
}

void QtEngineLink::ShowMessage(const std::string& text, const std::string& title)
{
    emit MessageArrived(QString::fromStdString(text), QString::fromStdString(title));
}

std::shared_ptr<void> QtEngineLink::CallbackUser()
{
    return std::shared_ptr<void>(std::shared_ptr<void>(), static_cast<QObject*>(this));
}
