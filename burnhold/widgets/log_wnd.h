#pragma once

// The "Debug Log" pane: the program log's lines in a list, with Clear,
// Freeze and Save to File on its context menu.

#include "burnhold/core/program_log.h"
#include "burnhold/core/ports.h"

#include <QDockWidget>
#include <QListWidget>

#include <atomic>
#include <mutex>

class QAction;

class COutputList : public QListWidget {
    Q_OBJECT
public:
    COutputList(bhctl::Prompter& prompter, bhctl::FileChooser& files, QWidget* parent = nullptr);
    void AddLine(const QString& text);
    // Many lines at once: the list is laid out and scrolled once.
    void AddLines(const QStringList& lines);
    QAction* ClearAction() const { return m_clear; }
    QAction* FreezeAction() const { return m_freeze; }
    QAction* SaveAction() const { return m_save; }
    void SaveToFile();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bhctl::Prompter& m_prompter;
    bhctl::FileChooser& m_files;
    QAction* m_clear;
    QAction* m_freeze;
    QAction* m_save;
};

class CLogWnd : public QDockWidget, public LogPaneSink {
    Q_OBJECT
public:
    static constexpr const char* kFirstEntry = "/Add Burnhold debug message here/";

    CLogWnd(bhctl::Prompter& prompter, bhctl::FileChooser& files, QWidget* parent = nullptr);
    ~CLogWnd() override;
    COutputList* List() const { return m_list; }

    // From any thread, under the log's lock.
    bool IsShown() const override { return m_shown.load(); }
    void AddLine(const std::string& line) override;

private:
    void Flush();

    COutputList* m_list;
    std::atomic<bool> m_shown{false};
    // Lines on their way to the GUI thread; one posted flush takes all.
    std::mutex m_pendingMutex;
    QStringList m_pending;
};
