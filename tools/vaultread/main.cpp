// Vaultread: takes a reliable-data file apart into a folder.
#include "tools/vaultread/widgets/vaultread_dialog.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velkora"));
    QApplication::setApplicationName(QStringLiteral("Vaultread"));
    return vaultread::RunVaultread();
}
