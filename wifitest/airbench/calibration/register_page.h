// The register page (dialog 132): one register of the device under test
// read or written by address. Built with the sheet, never shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wifitest/airbench/base/controls.h"
#include "wifitest/airbench/calibration/calibration_page.h"

class QComboBox;
class QLineEdit;
class QAbstractButton;

class CRegisterPage : public CCalibrationPage {
    Q_OBJECT
public:
    explicit CRegisterPage(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnRead();
    void OnWrite();

    // The register kind of the radio buttons: MAC 0, RF 1, Baseband 2.
    int RegisterKind() const;
    // A register address or value typed in hexadecimal ("0x" may lead);
    // nothing for any other text.
    static std::optional<uint32_t> ParseHex(const std::string& text);

    static constexpr int kAntenna = 1064;
    static constexpr int kRF = 1049;
    static constexpr int kBaseband = 1050;
    static constexpr int kMAC = 1048;
    static constexpr int kWriteButton = 1052;
    static constexpr int kReadButton = 1051;
    static constexpr int kAddress = 1053;
    static constexpr int kValue = 1045;
};
