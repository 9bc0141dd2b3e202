#include "wifitest/airbench/calibration/register_page.h"

CRegisterPage::CRegisterPage(QWidget* parent) : CCalibrationPage(132, QStringLiteral("Register"), parent)
{
}
