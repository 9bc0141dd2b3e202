/*
 * Asks the user for files through Qt dialogs and keeps two process-wide overrides, one for the
 * chooser and one for the program folder. AppFiles and ProgramFolder look at their override on
 * every call, so installing or removing one takes effect at the next call. Both overrides are
 * plain globals without a lock.
 */
#include "wifitest/airbench/base/file_chooser.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QString>

namespace airbench {

std::optional<std::filesystem::path> QtFileChooser::OpenFile(const std::filesystem::path& initialFolder,
                                                             const std::string& filter)
{
    const QString file = QFileDialog::getOpenFileName(m_parent, QString(), QString::fromStdString(initialFolder.string()),
                                                      QString::fromStdString(filter));
    // Qt returns an empty name on cancel, which becomes nullopt so that callers need not test for
    // an empty path.
    if (file.isEmpty())
        return std::nullopt;
    return std::filesystem::path(file.toStdString());
}

std::optional<std::filesystem::path> QtFileChooser::SaveFile(const std::filesystem::path& initialFolder,
                                                             const std::string& initialName,
                                                             const std::string& defaultSuffix,
                                                             const std::string& filter)
{
    QFileDialog dialog(m_parent, QString(), QString::fromStdString(initialFolder.string()),
                       QString::fromStdString(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user type a name that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QString::fromStdString(defaultSuffix));
    dialog.selectFile(QString::fromStdString(initialName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

namespace {
FileChooser* g_chooser = nullptr;
}

FileChooser& AppFiles()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid when no override is installed.
    static QtFileChooser qtChooser;
    return g_chooser != nullptr ? *g_chooser : qtChooser;
}

void SetAppFiles(FileChooser* chooser)
{
    g_chooser = chooser;
}

namespace {
std::filesystem::path g_programFolder;
}  // namespace

void SetProgramFolder(const std::filesystem::path& folder)
{
    g_programFolder = folder;
}

std::filesystem::path ProgramFolder()
{
    // The override comes first, so the application object Qt needs for its directory path is
    // consulted only without one.
    if (!g_programFolder.empty())
        return g_programFolder;
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
}

}  // namespace airbench
