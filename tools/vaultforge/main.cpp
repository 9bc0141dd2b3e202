// Vaultforge: builds a reliable-data file from files chosen in one window.
#include "tools/vaultforge/widgets/vaultforge_dialog.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velkora"));
    QApplication::setApplicationName(QStringLiteral("Vaultforge"));
    return vaultforge::RunVaultforge();
}
