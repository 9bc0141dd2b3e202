/*
 * Runs the BLF save dialog modally and returns the path and line-break text as UTF-8.
 */
#include "burnhold/widgets/qt_ports.h"

#include "burnhold/widgets/file_dlg_ex.h"

std::optional<BlfFileChooser::BlfSaveChoice> QtBlfFileChooser::ChooseBlfSaveAs(const std::string& initial)
{
    CFileDlgEx dialog(QString::fromStdString(initial), m_files.Parent());
    // An accepted dialog without a file counts as cancelled, which keeps front() valid.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return BlfSaveChoice{dialog.selectedFiles().front().toStdString(), dialog.LineBreakText().toStdString()};
}
