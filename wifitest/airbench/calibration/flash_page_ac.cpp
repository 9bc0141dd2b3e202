#include "wifitest/airbench/calibration/flash_page_ac.h"

CFlashPage_AC::CFlashPage_AC(QWidget* parent) : CCalibrationPage(137, QStringLiteral("Flash_AC"), parent)
{
}
