#include "wifitest/airbench/base/file_chooser.h"

#include <QFileDialog>
#include <QString>

std::optional<std::filesystem::path> QtFileChooser::OpenFile(const std::filesystem::path& initialFolder,
                                                             const std::string& filter)
{
    const QString file = QFileDialog::getOpenFileName(m_parent, QString(), QString::fromStdString(initialFolder.string()),
                                                      QString::fromStdString(filter));
    if (file.isEmpty())
        return std::nullopt;
    return std::filesystem::path(file.toStdString());
}
