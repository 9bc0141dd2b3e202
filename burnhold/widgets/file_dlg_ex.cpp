/*
 * Builds a widget-drawn Save As dialog and adds a labelled line-break choice in a new bottom row
 * of the dialog's own grid.
 */
#include "burnhold/widgets/file_dlg_ex.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

CFileDlgEx::CFileDlgEx(const QString& initialName, QWidget* parent) : QFileDialog(parent), m_combo(new QComboBox(this))
{
    // Must come before layout() is read below: only the widget-based dialog has a grid to extend.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setWindowTitle(QStringLiteral("Advanced Save As Dialog"));
    setNameFilter(QStringLiteral("Blf Files (*.blf)"));
    // A name typed without extension gets the filter's first three letters.
    setDefaultSuffix(QStringLiteral("Blf"));
    if (!initialName.isEmpty())
        selectFile(initialName);

    m_combo->setObjectName(QStringLiteral("lineBreakCombo_1075"));
    m_combo->addItem(QString::fromLatin1(kDosEntry));
    m_combo->addItem(QString::fromLatin1(kUnixEntry));
    m_combo->setCurrentIndex(0);
    // Connected after the first entry is selected, so that selection leaves m_lineBreakText empty;
    // only a later change fills it.
    connect(m_combo, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_lineBreakText = m_combo->itemText(index); });
    auto* label = new QLabel(QStringLiteral("LineBreak Format:"), this);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        const int row = grid->rowCount();
        grid->addWidget(label, row, 0);
        grid->addWidget(m_combo, row, 1);
    }
}
