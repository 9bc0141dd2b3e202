// The General page's plain state: the values its handlers, the sheet and the
// calibration pages read, kept apart from its widgets so the decisions on
// them can be tested without a display.
#pragma once

#include <array>
#include <atomic>
#include <string>

// Saved selections of one device index (the Dev handler stores and restores
// them when the user switches devices).
struct DevSetting {
    int channel = 0;
    int powerA = 0;
    int ant = 0;
    int rate = 0;
    int packetCount = 0;
    int packetLength = 0;
    int band = 0;
    int dev = 0;
    int rf = 0;
    int powerB = 0;
    int bandwidth = 0;
    int gi = 0;
    int test = -1;
};

// The ten rate groups, in the order used everywhere.
inline constexpr int kRateGroupCount = 10;

class CGeneralPageState {
public:
    // 1 when the board has more than one WLAN interface (two- and three-WLAN
    // boards, and board 1 in DualMac); the calibration pages read it as their
    // two-WLAN flag.
    std::atomic<int> m_bMultiWlan{0};
    std::array<DevSetting, 3> m_devSetting{};
    int m_nPacketLength = 0;
    int m_nPacketCount = 0;
    std::array<unsigned, 4> m_PGThermal{32, 32, 32, 32};
    std::array<unsigned, 4> m_curThermal{0, 0, 0, 0};
    int m_bSilentMode = 0;
    int m_wlanIf = 0;
    int m_testTimer = -1;
    int m_thermalTimer = -1;
    int m_pwrTrackTimer = -1;
    int m_mode = 1;  // the settings value "Mode"; start-up stores it
    bool m_bInfiniteTx = false;
    bool m_bSyn1 = false;
    int m_thermalState = -1;
    bool m_bTRSwitch = false;
    bool m_bPowerByRate = false;
    bool m_bTxPwrLimit = false;
    bool m_bAntDiv = false;
    int m_efuseC9 = 0;
    int m_efuseCC = 0;
    int m_bDIG = 0;
    int m_acDev = 0;
    int m_antDivType = 0;
    int m_mpVersion = 0;
    // Reference texts of the ten rate groups; entry 0 is the text of the
    // group's reference edit.
    std::array<std::array<std::string, 2>, kRateGroupCount> m_strPbrRef{};
    // Per-path reference power index of each rate group.
    std::array<std::array<std::string, 4>, kRateGroupCount> m_strPbrPath{};
};
