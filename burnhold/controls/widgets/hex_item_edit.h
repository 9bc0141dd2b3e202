#pragma once

// The hexadecimal edit field of the BLF dialogs and the word lists: in hex
// mode it holds "0x" and at most its digit limit of hex digits; otherwise
// it is a plain edit field.

#include <QLineEdit>

class QValidator;

namespace bhctl {

class CHexItemEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CHexItemEdit(QWidget* parent = nullptr);

    void SetHexMode(bool on);
    bool HexMode() const { return m_hexMode; }
    int DigitLimit() const { return m_digitLimit; }
    void SetDigitLimit(int limit);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void PasteClipboard();
    void KeepPrefix(const QString& text);

    int m_digitLimit;
    QValidator* m_validator;
    bool m_hexMode = false;
};

// The same field for 40-bit values: ten digits.
class CHexItemEdit10 : public CHexItemEdit {
    Q_OBJECT
public:
    explicit CHexItemEdit10(QWidget* parent = nullptr);
};

}  // namespace bhctl
