/*
 * Open and plain save requests pass unchanged to one held chooser, which also keeps the parent
 * window. The BLF save runs its own dialog but takes its parent from that same chooser.
 */
#pragma once

// Burnhold's file dialogs: those of the controls and the BLF Save As with
// its line-break choice.

#include "burnhold/controls/widgets/qt_ports.h"
#include "burnhold/core/ports.h"

class QtBlfFileChooser : public BlfFileChooser {
public:
    explicit QtBlfFileChooser(QWidget* parent = nullptr) : m_files(parent) {}
    // The BLF save reads the parent at each call, so a change applies from its next dialog.
    void SetParent(QWidget* parent) { m_files.SetParent(parent); }
    std::optional<std::string> ChooseOpen(const std::string& title, const std::string& folder,
                                          const std::string& filter) override
    {
        return m_files.ChooseOpen(title, folder, filter);
    }
    std::optional<std::string> ChooseSave(const std::string& title, const std::string& initial,
                                          const std::string& filter, const std::string& defaultSuffix) override
    {
        return m_files.ChooseSave(title, initial, filter, defaultSuffix);
    }
    std::optional<BlfSaveChoice> ChooseBlfSaveAs(const std::string& initial) override;

private:
    bhctl::QtFileChooser m_files;
};
