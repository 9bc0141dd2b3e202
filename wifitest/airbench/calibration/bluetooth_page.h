// The Bluetooth test page (dialog 138): built with the sheet, never shown.
#pragma once

#include "wifitest/airbench/calibration/calibration_page.h"

class CBluetoothPage : public CCalibrationPage {
    Q_OBJECT
public:
    explicit CBluetoothPage(QWidget* parent = nullptr);
};
