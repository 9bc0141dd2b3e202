// Starts one of the dialog programs (lockforge, vaultforge, vaultread) the
// way its main does, with the Qt boxes and file dialogs. Once the window is
// up it clicks the main command, answers the box that command shows through
// a timer, prints the window's and the box's texts and closes the window.
#include "tools/lockforge/widgets/lockforge_dialog.h"
#include "tools/vaultforge/widgets/vaultforge_dialog.h"
#include "tools/vaultread/widgets/vaultread_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <string>

namespace {

// Answers the next box with `button` once it runs its own loop.
void AnswerNextBox(QMessageBox::StandardButton button)
{
    QTimer::singleShot(0, [button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            std::printf("no box\n");
            return;
        }
        std::printf("box: %s|%s\n", box->windowTitle().toUtf8().constData(), box->text().toUtf8().constData());
        box->button(button)->click();
    });
}

void Drive(QDialog& dialog, const char* command, QMessageBox::StandardButton answer)
{
    std::printf("window: %s\n", dialog.windowTitle().toUtf8().constData());
    AnswerNextBox(answer);
    auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(command));
    if (button == nullptr)
        std::printf("no %s\n", command);
    else
        button->click();
    dialog.reject();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const std::string which = argc > 1 ? argv[1] : "";
    if (which == "lockforge")
        return lockforge::RunLockforge(
            [](QDialog& dialog) { Drive(dialog, "generateButton_1024", QMessageBox::Ok); });
    if (which == "vaultforge")
        return vaultforge::RunVaultforge([](QDialog& dialog) { Drive(dialog, "generateButton", QMessageBox::No); });
    if (which == "vaultread")
        return vaultread::RunVaultread([](QDialog& dialog) { Drive(dialog, "parseButton", QMessageBox::Ok); });
    std::fprintf(stderr, "usage: dialog_smoke_child lockforge|vaultforge|vaultread\n");
    return 2;
}
