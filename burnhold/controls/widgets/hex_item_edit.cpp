/*
 * In hex mode text reaches the field by several guarded routes: typed characters are checked
 * before QLineEdit sees them, a paste is worked out as a whole new text, and other edits meet the
 * validator. Each change of text then passes KeepPrefix, which rewrites it when the shared hexedit
 * rules want it otherwise. Outside hex mode the validator is detached and keys go straight to
 * QLineEdit.
 */
#include "burnhold/controls/widgets/hex_item_edit.h"

#include "burnhold/controls/core/hex_edit_rules.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QValidator>

namespace bhctl {

namespace {

// Whatever reaches the text past the key rules (a drop, a middle-click
// paste, an undo) must still leave a well-formed field.
class HexValidator : public QValidator {
public:
    HexValidator(const CHexItemEdit& edit, QObject* parent) : QValidator(parent), m_edit(edit) {}
    State validate(QString& input, int&) const override
    {
        return hexedit::IsWellFormed(input.toStdString(), m_edit.DigitLimit()) ? Acceptable : Invalid;
    }

private:
    // Kept as a reference so that every check reads the digit limit in force at that moment;
    // SetDigitLimit needs no new validator.
    const CHexItemEdit& m_edit;
};

}  // namespace

CHexItemEdit::CHexItemEdit(QWidget* parent)
    : QLineEdit(parent), m_digitLimit(hexedit::kDigitLimit), m_validator(new HexValidator(*this, this))
{
    connect(this, &QLineEdit::textChanged, this, &CHexItemEdit::KeepPrefix);
}

void CHexItemEdit::SetHexMode(bool on)
{
    m_hexMode = on;
    setValidator(on ? m_validator : nullptr);
    if (on)
        KeepPrefix(text());
}

void CHexItemEdit::SetDigitLimit(int limit)
{
    m_digitLimit = limit;
}

void CHexItemEdit::KeepPrefix(const QString& current)
{
    if (!m_hexMode)
        return;
    const std::string fixed = hexedit::AfterUpdate(current.toStdString());
    // setText emits textChanged and so re-enters this method; the comparison ends that loop once
    // the rules leave the text as it is.
    if (fixed != current.toStdString())
        setText(QString::fromStdString(fixed));
}

void CHexItemEdit::keyPressEvent(QKeyEvent* event)
{
    if (!m_hexMode) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        PasteClipboard();
        event->accept();
        return;
    }
    const QString typed = event->text();
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Keys that type nothing (arrows, Home, Delete) and the editing
    // shortcuts pass; the validator still guards the prefix.
    if (typed.size() != 1 || (shortcut && event->key() != Qt::Key_Backspace)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (!hexedit::AcceptTyped(static_cast<int>(text().size()), typed.at(0).unicode(), m_digitLimit)) {
        // Accepting a refused key stops Qt from offering it to the parent widget.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void CHexItemEdit::PasteClipboard()
{
    const QString pasted = QApplication::clipboard()->text();
    int start = selectionStart();
    int end = start + static_cast<int>(selectedText().size());
    // selectionStart is -1 without a selection; the paste then replaces an empty range at the
    // cursor.
    if (start < 0)
        start = end = cursorPosition();
    const auto result =
        hexedit::Paste(text().toStdString(), start, end, pasted.toStdString(), m_digitLimit);
    if (!result)
        return;
    setText(QString::fromStdString(result->text));
    // Must follow setText, which moves the cursor to the end.
    setCursorPosition(result->cursor);
}

void CHexItemEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // The owner offers the menu for this field.
    event->ignore();
}

CHexItemEdit10::CHexItemEdit10(QWidget* parent) : CHexItemEdit(parent)
{
    SetDigitLimit(hexedit::kDigitLimit40);
}

}  // namespace bhctl
