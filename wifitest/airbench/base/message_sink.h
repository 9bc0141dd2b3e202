// Every message box of the program goes through a MessageSink, so a test can
// answer the boxes it expects and fail on any other.
#pragma once

#include <string>

class QWidget;

// The application name: the caption of boxes that name no caption of their own.
inline constexpr char kAppCaption[] = "Airbench";

enum class MsgIcon { None, Error, Warning, Information, Question };
enum class MsgButtons { Ok, YesNo };
enum class MsgAnswer { Ok, Yes, No };

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual MsgAnswer Show(const std::string& text, const std::string& caption, MsgIcon icon,
                           MsgButtons buttons = MsgButtons::Ok) = 0;
};

// Modal QMessageBox boxes on `parent`.
class QtMessageSink : public MessageSink {
public:
    explicit QtMessageSink(QWidget* parent = nullptr) : m_parent(parent) {}
    MsgAnswer Show(const std::string& text, const std::string& caption, MsgIcon icon, MsgButtons buttons) override;

private:
    QWidget* m_parent;
};

// The sink the program uses unless a test installs its own; never null.
MessageSink& AppMessages();
// Installs `sink` (null: back to the Qt boxes). The caller keeps it alive.
void SetAppMessages(MessageSink* sink);
