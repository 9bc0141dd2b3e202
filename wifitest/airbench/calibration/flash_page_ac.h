// The 802.11ac flash and efuse calibration page (dialog 137).
#pragma once

#include "wifitest/airbench/calibration/calibration_page.h"

class CFlashPage_AC : public CCalibrationPage {
    Q_OBJECT
public:
    explicit CFlashPage_AC(QWidget* parent = nullptr);
};
