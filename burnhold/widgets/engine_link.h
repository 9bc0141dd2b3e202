#pragma once

// Where the engine's threads meet the GUI thread. A record the engine
// delivers is copied into a queue and handed on later on the GUI thread;
// the engine thread never waits for it (the GUI thread may itself be
// waiting in TerminateBL). The GUI thread takes the records in turns of a
// few milliseconds, so a full rack of boards never keeps the window from
// answering. While records keep coming, turns follow each other on a short
// timer: the window is painted once for many records, and its timers and
// input come between two turns. The engine's message boxes are shown the
// same way.

#include "burnhold/core/download_control.h"
#include "download/burnhold/download_engine_win.h"
#include "download/burnhold/host_ports.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <mutex>

Q_DECLARE_METATYPE(RunRecord)

class QtEngineLink : public QObject, public burnhold_engine::UserNotifier {
    Q_OBJECT
public:
    explicit QtEngineLink(QObject* parent = nullptr);

    // The engine's callback: copies the record and posts it.
    burnhold_engine::WinNotificationCallback Callback();
    // The engine's message boxes.
    void ShowMessage(const std::string& text, const std::string& title) override;
    // What the parameter record carries as the callback's user: the link
    // itself, never owned through it.
    std::shared_ptr<void> CallbackUser();

    // Records waiting for the GUI thread (for tests).
    size_t Waiting();

    // A turn hands records on for about this long at most; while more
    // wait, the next turn comes this long after.
    static constexpr int kTurnMs = 10;
    static constexpr int kTurnGapMs = 25;

signals:
    // On the GUI thread, in the order the engine delivered them.
    void RecordArrived(const RunRecord& record);
    void MessageArrived(const QString& text, const QString& title);

private:
    void Deliver();

    QTimer m_nextTurn;
    std::mutex m_mutex;
    std::deque<RunRecord> m_waiting;  // under m_mutex
    bool m_deliveryPosted = false;    // under m_mutex
};

// The GUI's door to Burnhold's engine.
class WinEngineAdapter : public DownloadEngine {
public:
    explicit WinEngineAdapter(burnhold_engine::CDownloadEngineWin& engine) : m_engine(engine) {}
    bool InitializeBL(const InstanceParam* param) override { return m_engine.InitializeBL(param); }
    bool TerminateBL() override { return m_engine.TerminateBL(); }

private:
    burnhold_engine::CDownloadEngineWin& m_engine;
};
