#pragma once

// Vaultforge's window and its two child dialogs. They show the presenters'
// state and forward each command; the rules live in vaultforge_presenter.h.

#include "tools/vaultforge/core/vaultforge_presenter.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace bhctl {
class CHexItemEdit;
}

namespace vaultforge {

class VaultforgeDialog : public QDialog {
    Q_OBJECT
public:
    explicit VaultforgeDialog(VaultforgePresenter& presenter, QWidget* parent = nullptr);
    void Pull();
    void Push();

private:
    struct PathRow {
        QLabel* label = nullptr;
        QLineEdit* edit = nullptr;
        QPushButton* browse = nullptr;
    };
    PathRow MakePathRow(const QString& text, const char* role, int labelId, int editId, int browseId);
    QTableWidget* MakeRecordList(int id, const QString& secondColumn);
    void Command(const std::function<void()>& command);

    VaultforgePresenter& m_presenter;
    PathRow m_firstImei;
    PathRow m_secondImei;
    PathRow m_mep;
    PathRow m_secondMep;
    PathRow m_output;
    QCheckBox* m_secondImeiCheck = nullptr;
    QCheckBox* m_secondMepCheck = nullptr;
    QCheckBox* m_heron = nullptr;
    QListWidget* m_nvm = nullptr;
    QPushButton* m_nvmRemove = nullptr;
    QPushButton* m_nvmRemoveAll = nullptr;
    QTableWidget* m_custom = nullptr;
    QPushButton* m_customEdit = nullptr;
    QPushButton* m_customRemove = nullptr;
    QPushButton* m_customRemoveAll = nullptr;
    QTableWidget* m_dirs = nullptr;
    QPushButton* m_dirEdit = nullptr;
    QPushButton* m_dirRemove = nullptr;
    QPushButton* m_dirRemoveAll = nullptr;
};

class CustomEntryTypeDialog : public QDialog {
    Q_OBJECT
public:
    explicit CustomEntryTypeDialog(CustomEntryTypePresenter& presenter, QWidget* parent = nullptr);
    void Pull();
    void Push();

private:
    CustomEntryTypePresenter& m_presenter;
    bhctl::CHexItemEdit* m_id = nullptr;
    QListWidget* m_files = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_removeAll = nullptr;
};

class CusDirTypeDialog : public QDialog {
    Q_OBJECT
public:
    explicit CusDirTypeDialog(CusDirTypePresenter& presenter, QWidget* parent = nullptr);
    void Pull();
    void Push();

private:
    CusDirTypePresenter& m_presenter;
    bhctl::CHexItemEdit* m_id = nullptr;
    QLineEdit* m_folder = nullptr;
};

// The child dialogs run modally over the window, with the Qt boxes.
class QtVaultforgeDialogs : public VaultforgeDialogs {
public:
    QtVaultforgeDialogs(bhctl::Prompter& prompter, bhctl::FileChooser& files) : m_prompter(prompter), m_files(files) {}
    void SetParent(QWidget* parent) { m_parent = parent; }
    bool RunCustomEntry(std::string& idText, std::vector<std::string>& files) override;
    bool RunCustomDirectory(std::string& idText, std::string& folder) override;

private:
    bhctl::Prompter& m_prompter;
    bhctl::FileChooser& m_files;
    QWidget* m_parent = nullptr;
};

// The program: the window run modally with the Qt boxes and file dialogs.
// `started`, when given, runs once the window is up (the smoke test's way
// in).
int RunVaultforge(const std::function<void(VaultforgeDialog&)>& started = {});

}  // namespace vaultforge
