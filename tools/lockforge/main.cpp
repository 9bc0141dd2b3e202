// Lockforge: writes a MEP (SIM-lock) record from one window.
#include "tools/lockforge/widgets/lockforge_dialog.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velkora"));
    QApplication::setApplicationName(QStringLiteral("Lockforge"));
    return lockforge::RunLockforge();
}
