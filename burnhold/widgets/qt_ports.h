#pragma once

// The program's message boxes and file dialogs.

#include "burnhold/core/ports.h"

class QWidget;

class QtPrompter : public Prompter {
public:
    explicit QtPrompter(QWidget* parent = nullptr) : m_parent(parent) {}
    void SetParent(QWidget* parent) { m_parent = parent; }
    void Show(const std::string& text, const std::string& caption, BoxIcon icon) override;
    BoxAnswer Ask(const std::string& text, const std::string& caption, BoxIcon icon, bool withCancel) override;

private:
    QWidget* m_parent;
};

class QtFileChooser : public FileChooser {
public:
    explicit QtFileChooser(QWidget* parent = nullptr) : m_parent(parent) {}
    void SetParent(QWidget* parent) { m_parent = parent; }
    std::optional<std::string> ChooseOpen(const std::string& title, const std::string& folder,
                                          const std::string& filter) override;
    std::optional<std::string> ChooseSave(const std::string& title, const std::string& initial,
                                          const std::string& filter, const std::string& defaultSuffix) override;
    std::optional<BlfSaveChoice> ChooseBlfSaveAs(const std::string& initial) override;

private:
    QWidget* m_parent;
};
