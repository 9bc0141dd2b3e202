#pragma once

// The start of the dialog programs (Lockforge, Vaultforge, Vaultread): the
// window runs modally with the Qt boxes and file dialogs over it, and ends
// the program when it closes.

#include "burnhold/controls/widgets/qt_ports.h"

#include <QDialog>
#include <QTimer>

#include <functional>

// `started`, when given, runs once the window is up (the smoke test's way
// in). The program's exit status.
template <class Dialog>
int RunDialogProgram(Dialog& dialog, bhctl::QtPrompter& prompter, bhctl::QtFileChooser& files,
                     const std::function<void(Dialog&)>& started)
{
    prompter.SetParent(&dialog);
    files.SetParent(&dialog);
    if (started)
        QTimer::singleShot(0, &dialog, [&dialog, &started] { started(dialog); });
    dialog.exec();
    return 0;
}
