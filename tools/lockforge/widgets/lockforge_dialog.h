#pragma once

// Lockforge's window: the five categories, the file name, the passwords and
// the trial limit. It shows the presenter's state and forwards each command;
// the rules live in LockforgePresenter.

#include "tools/lockforge/core/lockforge_presenter.h"

#include <QDialog>

#include <array>
#include <functional>

class QApplication;
class QCheckBox;
class QLineEdit;
class QPushButton;

namespace bhctl {
class CEditListCtrl;
}

namespace lockforge {

class LockforgeDialog : public QDialog {
    Q_OBJECT
public:
    explicit LockforgeDialog(LockforgePresenter& presenter, QWidget* parent = nullptr);

    // Controls into the presenter's state, and back.
    void Pull();
    void Push();

private:
    struct CategoryWidgets {
        QPushButton* toggle = nullptr;
        QPushButton* lock = nullptr;
        bhctl::CEditListCtrl* list = nullptr;
        QLineEdit* password = nullptr;
    };
    QWidget* MakeCategory(const CategoryControls& controls);
    QLineEdit* MakePasswordEdit(int id, const char* role);
    void ShowPictures(Category category);
    void OnBrowse();
    void OnGenerate();

    LockforgePresenter& m_presenter;
    QLineEdit* m_fileName = nullptr;
    QLineEdit* m_trialLimit = nullptr;
    QLineEdit* m_unblock = nullptr;
    QCheckBox* m_isOld = nullptr;
    std::array<CategoryWidgets, kCategories> m_categories;
};

// The program: the dialog run modally with the Qt boxes and file dialogs.
// `started`, when given, runs once the dialog is up (the smoke test's way
// in); the program's exit status is returned.
int RunLockforge(const std::function<void(LockforgeDialog&)>& started = {});

}  // namespace lockforge
