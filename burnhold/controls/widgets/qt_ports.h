#pragma once

// The message boxes and file dialogs of the programs built on these
// controls.

#include "burnhold/controls/core/ports.h"

#include <QString>

#include <utility>

class QWidget;

namespace bhctl {

class QtPrompter : public Prompter {
public:
    // An empty caption shows `defaultCaption`, or the application's name
    // when that is empty too.
    explicit QtPrompter(QWidget* parent = nullptr, QString defaultCaption = {})
        : m_parent(parent), m_defaultCaption(std::move(defaultCaption))
    {
    }
    void SetParent(QWidget* parent) { m_parent = parent; }
    void Show(const std::string& text, const std::string& caption, BoxIcon icon) override;
    BoxAnswer Ask(const std::string& text, const std::string& caption, BoxIcon icon, bool withCancel) override;

private:
    QString Caption(const std::string& caption) const;

    QWidget* m_parent;
    QString m_defaultCaption;
};

class QtFileChooser : public FileChooser {
public:
    explicit QtFileChooser(QWidget* parent = nullptr) : m_parent(parent) {}
    void SetParent(QWidget* parent) { m_parent = parent; }
    QWidget* Parent() const { return m_parent; }
    std::optional<std::string> ChooseOpen(const std::string& title, const std::string& folder,
                                          const std::string& filter) override;
    std::optional<std::string> ChooseSave(const std::string& title, const std::string& initial,
                                          const std::string& filter, const std::string& defaultSuffix) override;

private:
    QWidget* m_parent;
};

}  // namespace bhctl
