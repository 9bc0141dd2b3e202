/*
 * Delays a page's own set-up until its first activation, and gives pages a read-back check to end
 * a write sequence, with failures shown through the application's message sink.
 */
#include "wifitest/airbench/calibration/calibration_page.h"

#include "wifitest/airbench/base/message_sink.h"

CCalibrationPage::CCalibrationPage(int dialogId, const QString& title, QWidget* parent)
    : QWidget(parent), m_dialogId(dialogId), m_title(title)
{
}

void CCalibrationPage::Activate()
{
    if (m_initialised)
        return;
    // Set before the call, so an Activate reached from inside OnInitDialog returns at once.
    m_initialised = true;
    OnInitDialog();
}

// ---- Helpers of the calibration pages ----

bool CCalibrationPage::ConfirmWrite(int n)
{
    char chip[AIRBENCH_TEXT_MAX] = {};
    // The buffer starts zeroed, so a successful return that leaves the name empty still counts as
    // no answer.
    if (ReadHW_CHIP(m_hDUT, n, chip) != 0 && chip[0] != '\0')
        return true;
    ShowError("No answer from the device: the write may not have reached it!");
    return false;
}

void CCalibrationPage::ShowError(const std::string& text)
{
    AppMessages().Show(text, "Error", MsgIcon::Error);
}
