#pragma once

// The "Debug Log" pane: the program log's lines in a list, with Clear,
// Freeze and Save to File on its context menu.

#include "burnhold/core/program_log.h"
#include "burnhold/core/ports.h"

#include <QDockWidget>
#include <QListWidget>

#include <atomic>

class QAction;

class COutputList : public QListWidget {
    Q_OBJECT
public:
    COutputList(Prompter& prompter, FileChooser& files, QWidget* parent = nullptr);
    void AddLine(const QString& text);
    QAction* ClearAction() const { return m_clear; }
    QAction* FreezeAction() const { return m_freeze; }
    QAction* SaveAction() const { return m_save; }
    void SaveToFile();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Prompter& m_prompter;
    FileChooser& m_files;
    QAction* m_clear;
    QAction* m_freeze;
    QAction* m_save;
};

class CLogWnd : public QDockWidget, public LogPaneSink {
    Q_OBJECT
public:
    static constexpr const char* kFirstEntry = "/Add Burnhold debug message here/";

    CLogWnd(Prompter& prompter, FileChooser& files, QWidget* parent = nullptr);
    ~CLogWnd() override;
    COutputList* List() const { return m_list; }

    // From any thread, under the log's lock.
    bool IsShown() const override { return m_shown.load(); }
    void AddLine(const std::string& line) override;

private:
    COutputList* m_list;
    std::atomic<bool> m_shown{false};
};
