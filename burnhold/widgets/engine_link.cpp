#include "burnhold/widgets/engine_link.h"

#include <QElapsedTimer>
#include <QTimer>

QtEngineLink::QtEngineLink(QObject* parent) : QObject(parent), m_nextTurn(this)
{
    qRegisterMetaType<RunRecord>("RunRecord");
    m_nextTurn.setSingleShot(true);
    m_nextTurn.setInterval(kTurnGapMs);
    connect(&m_nextTurn, &QTimer::timeout, this, &QtEngineLink::Deliver);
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
            // The rest waits for a timer, never a posted event: posted
            // events (a zero-time single shot is one) can follow each other
            // for as long as records keep coming and hold the window's
            // timers back. Between two turns the window paints once what
            // the last turn changed.
            m_nextTurn.start();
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
