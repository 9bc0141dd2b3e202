/*
 * Shows modal Qt message boxes and hands out the sink in use. Show blocks until the user answers;
 * AppMessages returns the installed sink, or a Qt one when none is set.
 */
#include "wifitest/airbench/base/message_sink.h"

#include <QMessageBox>
#include <QString>

MsgAnswer QtMessageSink::Show(const std::string& text, const std::string& caption, MsgIcon icon, MsgButtons buttons)
{
    QMessageBox box(m_parent);
    box.setText(QString::fromStdString(text));
    box.setWindowTitle(QString::fromStdString(caption));
    switch (icon) {
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MsgIcon::None: break;
    }
    if (buttons == MsgButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Anything other than Yes, including closing the box, counts as No.
        return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MsgAnswer::Ok;
}

namespace {
MessageSink* g_sink = nullptr;
}

MessageSink& AppMessages()
{
    // Created on first use and without a parent window.
    static QtMessageSink qtSink;
    return g_sink != nullptr ? *g_sink : qtSink;
}

void SetAppMessages(MessageSink* sink)
{
    // Only the pointer is kept, so the sink must outlive its installation; null brings back the Qt
    // boxes.
    g_sink = sink;
}
