/*
 * Answers the core's requests for messages, questions and file names with modal Qt dialogs,
 * converting std::string to QString on the way in and back on the way out. Each call blocks until
 * the user closes its dialog. Message and question boxes share the icon mapping and the caption
 * fallback, and a file dialog left without a choice yields nullopt.
 */
#include "burnhold/controls/widgets/qt_ports.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace bhctl {

namespace {

QMessageBox::Icon ToQt(BoxIcon icon)
{
    switch (icon) {
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::None: break;
    }
    // Reached by None and by a value outside the enumerators, so the function returns an icon in
    // every case.
    return QMessageBox::NoIcon;
}

}  // namespace

QString QtPrompter::Caption(const std::string& caption) const
{
    if (!caption.empty())
        return QString::fromStdString(caption);
    return m_defaultCaption.isEmpty() ? QApplication::applicationName() : m_defaultCaption;
}

void QtPrompter::Show(const std::string& text, const std::string& caption, BoxIcon icon)
{
    QMessageBox box(ToQt(icon), Caption(caption), QString::fromStdString(text), QMessageBox::Ok, m_parent);
    box.exec();
}

BoxAnswer QtPrompter::Ask(const std::string& text, const std::string& caption, BoxIcon icon, bool withCancel)
{
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (withCancel)
        buttons |= QMessageBox::Cancel;
    QMessageBox box(ToQt(icon), Caption(caption), QString::fromStdString(text), buttons, m_parent);
    switch (box.exec()) {
    case QMessageBox::Yes: return BoxAnswer::Yes;
    case QMessageBox::No: return BoxAnswer::No;
    // Any result other than Yes or No counts as Cancel, so a caller can treat it as a refusal to
    // go on.
    default: return BoxAnswer::Cancel;
    }
}

std::optional<std::string> QtFileChooser::ChooseOpen(const std::string& title, const std::string& folder,
                                                     const std::string& filter)
{
    const QString chosen = QFileDialog::getOpenFileName(m_parent, QString::fromStdString(title),
                                                        QString::fromStdString(folder),
                                                        QString::fromStdString(filter));
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.toStdString();
}

std::optional<std::string> QtFileChooser::ChooseSave(const std::string& title, const std::string& initial,
                                                     const std::string& filter, const std::string& defaultSuffix)
{
    // Built as an object because the static getSaveFileName takes no default suffix.
    QFileDialog dialog(m_parent, QString::fromStdString(title), QString::fromStdString(initial),
                       QString::fromStdString(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Qt appends the suffix to a name typed without one: "report" with the suffix "blf" comes back
    // as "report.blf".
    dialog.setDefaultSuffix(QString::fromStdString(defaultSuffix));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

}  // namespace bhctl
