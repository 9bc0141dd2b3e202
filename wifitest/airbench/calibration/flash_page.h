// The 802.11n flash and efuse calibration page (dialog 130).
#pragma once

#include "wifitest/airbench/calibration/calibration_page.h"

class CFlashPage : public CCalibrationPage {
    Q_OBJECT
public:
    explicit CFlashPage(QWidget* parent = nullptr);
    // Upper bound of the transmit-power values the page accepts; start-up
    // stores the settings value "MaxFlashTxPower" here.
    int m_nMaxFlashTxPower = 100;
};
