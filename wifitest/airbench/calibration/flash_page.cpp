#include "wifitest/airbench/calibration/flash_page.h"

CFlashPage::CFlashPage(QWidget* parent) : CCalibrationPage(130, QStringLiteral("Flash"), parent)
{
}
