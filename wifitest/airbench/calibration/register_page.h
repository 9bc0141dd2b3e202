// The register page (dialog 132): built with the sheet, never shown.
#pragma once

#include "wifitest/airbench/calibration/calibration_page.h"

class CRegisterPage : public CCalibrationPage {
    Q_OBJECT
public:
    explicit CRegisterPage(QWidget* parent = nullptr);
};
