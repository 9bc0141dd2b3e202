// Moves values between a page's members and its edits, in the order the
// page gives, with the standard range checks: the first value that does not
// parse or lies outside its range is reported in one box, its member keeps
// its value and the exchange stops (members exchanged before it keep their
// new values).
#pragma once

#include <QString>

#include <string>

class QLineEdit;
class QAbstractButton;
class MessageSink;

class DataExchange {
public:
    // save: controls -> members; otherwise members -> controls.
    DataExchange(bool save, MessageSink& messages) : m_save(save), m_messages(messages) {}

    bool Saving() const { return m_save; }
    bool Failed() const { return m_failed; }

    void Int(QLineEdit* edit, int& member);
    void IntRange(QLineEdit* edit, int& member, int minimum, int maximum);
    void UInt(QLineEdit* edit, unsigned& member);
    void UIntRange(QLineEdit* edit, unsigned& member, unsigned minimum, unsigned maximum);
    void Text(QLineEdit* edit, std::string& member);
    // A text of at most maxChars characters; loading also makes the edit
    // refuse more.
    void TextMax(QLineEdit* edit, std::string& member, int maxChars);
    void Check(QAbstractButton* box, int& member);

private:
    void Fail(const std::string& message, QLineEdit* edit);
    // Shows `value` in the edit, or reads the edit into it when it is a
    // number in lowest..highest and in minimum..maximum; true when read.
    bool Exchange(QLineEdit* edit, long long& value, long long minimum, long long maximum, long long lowest,
                  long long highest, const char* notANumber);

    bool m_save;
    MessageSink& m_messages;
    bool m_failed = false;
};
