// The application object: the state every page shares about the device under
// test (board configuration, selected device, MAC/PHY mode, the per-WLAN chip
// tables and the register-monitor and test-state values), with the chip-type
// and RF-type codes all pages use.
#pragma once

#include <array>
#include <atomic>
#include <string>

// Chip-type codes 0..18; -1 means "no connection" and is never stored.
inline constexpr int kChipTypeCount = 19;
// The chip names the General page shows, indexed by chip-type code; "" for a
// code outside 0..18.
const char* ChipName(int chipType);

class CAirbenchApp {
public:
    CAirbenchApp();

    // First WLAN index 0..2 whose 2.4 GHz / 11ac flag equals `value`, else -1.
    int FindWlanBy2G(int value) const;
    int FindWlanByAC(int value) const;
    // Back to the state of construction; the General page calls it on Close.
    void ResetWlanTables();

    // The worker threads read these while the user-interface thread writes
    // them, so each is one atomic value.
    std::atomic<int> m_boardType{0};
    std::atomic<int> m_curDev{0};
    std::atomic<int> m_macPhyMode{0};
    // Room for eight WLANs; only entries 0..2 are used.
    std::array<std::atomic<int>, 8> m_is2G{};
    std::array<std::atomic<int>, 8> m_isAC{};
    std::array<std::atomic<int>, 8> m_chipType{};
    std::atomic<int> m_hwRFType{0};
    std::atomic<int> m_monPath{0};
    std::atomic<int> m_monType{0};
    std::array<std::atomic<int>, 3> m_devTest{};
};

extern CAirbenchApp theApp;

// Texts only the Bluetooth page uses; empty at start.
extern std::string g_strBtA;
extern std::string g_strBtB;
