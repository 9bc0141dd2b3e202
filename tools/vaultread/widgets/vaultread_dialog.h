#pragma once

// Vaultread's window: the RD file, the output folder and the entry list.
// The rules live in VaultreadPresenter.

#include "tools/vaultread/core/vaultread_presenter.h"

#include <QDialog>

#include <functional>

class QLineEdit;
class QTableWidget;

namespace vaultread {

class VaultreadDialog : public QDialog {
    Q_OBJECT
public:
    explicit VaultreadDialog(VaultreadPresenter& presenter, QWidget* parent = nullptr);
    void Pull();
    void Push();

private:
    void Command(const std::function<void()>& command);

    VaultreadPresenter& m_presenter;
    QLineEdit* m_rdPath = nullptr;
    QLineEdit* m_folder = nullptr;
    QTableWidget* m_entries = nullptr;
};

// The program: the window run modally with the Qt boxes and file dialogs.
// `started`, when given, runs once the window is up (the smoke test's way
// in).
int RunVaultread(const std::function<void(VaultreadDialog&)>& started = {});

}  // namespace vaultread
