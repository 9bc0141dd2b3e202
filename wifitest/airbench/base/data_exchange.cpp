/*
 * Carries values between edits and members, one call per field, in the direction fixed at
 * construction. The integer calls widen to long long and meet in Exchange, which either shows the
 * value or parses and checks it. The first failure sets m_failed, which turns the later calls on
 * the same object into no-ops.
 */
#include "wifitest/airbench/base/data_exchange.h"

#include <QAbstractButton>
#include <QLineEdit>

#include <cerrno>
#include <cstdlib>

#include "wifitest/airbench/base/message_sink.h"

namespace {

bool ParseInt(const QString& text, long long& value)
{
    const std::string s = text.trimmed().toStdString();
    if (s.empty())
        return false;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // error must be wiped first.
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(s.c_str(), &end, 10);
    // The whole text has to be used up: "12a" stops at the 'a' and is refused.
    return errno == 0 && end != nullptr && *end == '\0';
}

}  // namespace

void DataExchange::Fail(const std::string& message, QLineEdit* edit)
{
    // Nothing clears this flag again, so each pass over a page needs a new DataExchange.
    m_failed = true;
    m_messages.Show(message, kAppCaption, MsgIcon::Warning);
    if (edit != nullptr)
        edit->setFocus();
}

void DataExchange::Int(QLineEdit* edit, int& member)
{
    IntRange(edit, member, INT32_MIN, INT32_MAX);
}

void DataExchange::IntRange(QLineEdit* edit, int& member, int minimum, int maximum)
{
    long long value = member;
    if (Exchange(edit, value, minimum, maximum, INT32_MIN, INT32_MAX, "Please enter an integer."))
        member = static_cast<int>(value);
}

void DataExchange::UInt(QLineEdit* edit, unsigned& member)
{
    UIntRange(edit, member, 0, UINT32_MAX);
}

void DataExchange::UIntRange(QLineEdit* edit, unsigned& member, unsigned minimum, unsigned maximum)
{
    long long value = member;
    if (Exchange(edit, value, minimum, maximum, 0, UINT32_MAX, "Please enter a positive integer."))
        member = static_cast<unsigned>(value);
}

bool DataExchange::Exchange(QLineEdit* edit, long long& value, long long minimum, long long maximum,
                            long long lowest, long long highest, const char* notANumber)
{
    if (m_failed || edit == nullptr)
        return false;
    if (!m_save) {
        edit->setText(QString::number(value));
        return false;
    }
    long long typed = 0;
    // lowest..highest is the span of the member's type, which keeps the caller's narrowing cast
    // exact. For an unsigned field, "-1" parses but lies below 0 and gets this message, not the
    // range one.
    if (!ParseInt(edit->text(), typed) || typed < lowest || typed > highest) {
        Fail(notANumber, edit);
        return false;
    }
    if (typed < minimum || typed > maximum) {
        Fail("Please enter an integer between " + std::to_string(minimum) + " and " + std::to_string(maximum) + ".",
             edit);
        return false;
    }
    value = typed;
    return true;
}

void DataExchange::Text(QLineEdit* edit, std::string& member)
{
    if (m_failed || edit == nullptr)
        return;
    if (m_save)
        member = edit->text().toStdString();
    else
        edit->setText(QString::fromStdString(member));
}

void DataExchange::TextMax(QLineEdit* edit, std::string& member, int maxChars)
{
    if (m_failed || edit == nullptr)
        return;
    if (!m_save) {
        edit->setMaxLength(maxChars);
        Text(edit, member);
        return;
    }
    // The limit counts QString's UTF-16 units, whereas the member holds UTF-8, so its size() may
    // exceed maxChars.
    if (edit->text().size() > maxChars) {
        Fail("Please enter no more than " + std::to_string(maxChars) + " characters.", edit);
        return;
    }
    Text(edit, member);
}

void DataExchange::Check(QAbstractButton* box, int& member)
{
    if (m_failed || box == nullptr)
        return;
    if (m_save)
        member = box->isChecked() ? 1 : 0;
    else
        box->setChecked(member != 0);
}
