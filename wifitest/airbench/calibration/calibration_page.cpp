#include "wifitest/airbench/calibration/calibration_page.h"

CCalibrationPage::CCalibrationPage(int dialogId, const QString& title, QWidget* parent)
    : QWidget(parent), m_dialogId(dialogId), m_title(title)
{
}

void CCalibrationPage::Activate()
{
    if (m_initialised)
        return;
    m_initialised = true;
    OnInitDialog();
}
