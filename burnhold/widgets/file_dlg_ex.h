#pragma once

// The BLF Save As dialog with its choice of line breaks.

#include <QFileDialog>

class QComboBox;

class CFileDlgEx : public QFileDialog {
    Q_OBJECT
public:
    static constexpr const char* kDosEntry = "Dos LineBreak(CR/LF)";
    static constexpr const char* kUnixEntry = "UNIX LineBreak(LF)";

    explicit CFileDlgEx(const QString& initialName, QWidget* parent = nullptr);
    // The entry last chosen; empty while the user has not changed it.
    QString LineBreakText() const { return m_lineBreakText; }
    QComboBox* LineBreakCombo() const { return m_combo; }

private:
    QComboBox* m_combo;
    QString m_lineBreakText;
};
