#include "wifitest/airbench/calibration/bluetooth_page.h"

CBluetoothPage::CBluetoothPage(QWidget* parent) : CCalibrationPage(138, QStringLiteral("Bluetooth"), parent)
{
}
