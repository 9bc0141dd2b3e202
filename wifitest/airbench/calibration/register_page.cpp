/*
 * Lays out a small form from a table of controls and uses it to read or write one register of the
 * device. The constructor creates the widgets and registers them by id, and OnInitDialog then sets
 * their starting state. OnRead and OnWrite both take their typed hexadecimal through ParseHex and
 * the register space from RegisterKind, then call the library with m_hDUT. Bad input or a failed
 * call ends in an error message and leaves the fields as they were.
 */
#include "wifitest/airbench/calibration/register_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <fmt/format.h>

#include <cctype>

#include "imagetools/base/tim_lib.h"

namespace {

using K = ControlKind;

struct Cell {
    ControlSpec control;
    int row;
    int column;
};

// Order matters: a label must stand directly before the edit field it captions, since the
// constructor links neighbours. Id 0 marks a control that is never looked up later.
const Cell kCells[] = {
    {{0, K::Label, "Antenna", ""}, 0, 0},
    {{CRegisterPage::kAntenna, K::Combo, "", ""}, 0, 1},
    {{CRegisterPage::kRF, K::Radio, "&RF", ""}, 1, 0},
    {{CRegisterPage::kBaseband, K::Radio, "&Baseband", ""}, 1, 1},
    {{CRegisterPage::kMAC, K::Radio, "&MAC", ""}, 1, 2},
    {{0, K::Label, "&Address", ""}, 2, 0},
    {{CRegisterPage::kAddress, K::Edit, "", ""}, 2, 1},
    {{0, K::Label, "&Value", ""}, 3, 0},
    {{CRegisterPage::kValue, K::Edit, "", ""}, 3, 1},
    {{CRegisterPage::kReadButton, K::Button, "&Read", ""}, 4, 1},
    {{CRegisterPage::kWriteButton, K::Button, "&Write", ""}, 4, 2},
};

}  // namespace

CRegisterPage::CRegisterPage(QWidget* parent) : CCalibrationPage(132, QStringLiteral("Register"), parent)
{
    auto* grid = new QGridLayout(this);
    QLabel* caption = nullptr;
    for (const Cell& c : kCells) {
        const QString text = QString::fromUtf8(c.control.text);
        QWidget* w = nullptr;
        switch (c.control.kind) {
        case K::Combo: w = new QComboBox; break;
        case K::Radio: w = new QRadioButton(text); break;
        case K::Edit: w = new QLineEdit; break;
        case K::Button: w = new QPushButton(text); break;
        default: w = new QLabel(text); break;
        }
        // The grid already belongs to the page, so adding a widget makes the page its parent and
        // owner; the radio buttons thereby share one parent and exclude each other.
        grid->addWidget(w, c.row, c.column);
        // A caption names the field after it: its "&" letter jumps there.
        if (caption != nullptr && c.control.kind == K::Edit)
            caption->setBuddy(w);
        // Anything but a label clears the caption, so a label is linked only to the control that
        // comes right after it.
        caption = c.control.kind == K::Label ? static_cast<QLabel*>(w) : nullptr;
        if (c.control.id > 0) {
            w->setObjectName(QStringLiteral("ctl%1").arg(c.control.id));
            m_controls.Add(c.control.id, w);
        }
    }
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(3, 1);
    // The buttons are looked up by id, so this has to follow the loop that registers them.
    connect(button(kReadButton), &QAbstractButton::clicked, this, &CRegisterPage::OnRead);
    connect(button(kWriteButton), &QAbstractButton::clicked, this, &CRegisterPage::OnWrite);
}

bool CRegisterPage::OnInitDialog()
{
    FillCombo(m_controls.combo(kAntenna), {{"A", 0}, {"B", 1}});
    button(kMAC)->setChecked(true);
    return true;
}

// MAC is also the answer when no button is checked.
int CRegisterPage::RegisterKind() const
{
    if (button(kRF)->isChecked())
        return 1;
    if (button(kBaseband)->isChecked())
        return 2;
    return 0;
}

// A lone "0x" is refused: the prefix is stripped only when something follows it, and "x" then
// fails the digit test.
std::optional<uint32_t> CRegisterPage::ParseHex(const std::string& text)
{
    std::string digits = CTimLib::TrimWSCopy(text);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    // Eight digits fill 32 bits exactly, so the sum below cannot overflow; a stripped prefix
    // doesn't count towards the eight.
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        // For "1F" the value goes from 1 to 1 * 16 + 15 = 31.
        value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return value;
}

void CRegisterPage::OnRead()
{
    const auto address = ParseHex(edit(kAddress)->text().toStdString());
    if (!address) {
        ShowError("Please input valid Hex string");
        return;
    }
    int32_t value = 0;
    // The library call returns 0 for failure.
    if (RegisterRead(m_hDUT, RegisterKind(), static_cast<int32_t>(*address), &value) == 0) {
        ShowError("Register read failed!");
        return;
    }
    // The cast keeps a value with the top bit set free of a minus sign: -1 shows as "ffffffff",
    // which ParseHex accepts again for a write.
    edit(kValue)->setText(QString::fromStdString(fmt::format("{:x}", static_cast<uint32_t>(value))));
}

void CRegisterPage::OnWrite()
{
    const auto address = ParseHex(edit(kAddress)->text().toStdString());
    const auto value = ParseHex(edit(kValue)->text().toStdString());
    // Both texts must parse before anything is written, so a bad value never reaches the device.
    if (!address || !value) {
        ShowError("Please input valid Hex string");
        return;
    }
    if (RegisterWrite(m_hDUT, RegisterKind(), static_cast<int32_t>(*address), static_cast<int32_t>(*value)) == 0)
        ShowError("Register write failed!");
}
