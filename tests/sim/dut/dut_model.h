// The device under test as the simulator models it: the flash settings, the
// efuse and driver state of each WLAN interface, and the output that the next
// "flash read" returns. Answer() turns one command line into its reply.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dutsim {

struct Wlan {
    bool present = true;                       // an absent interface answers queries with no output
    std::map<std::string, std::string> mibRf;  // /proc/wlanN/mib_rf fields: "chipVersion" -> "TNL4643C"
    std::map<std::string, std::string> mib;    // get_mib / set_mib values
    std::map<std::string, std::string> efuse;  // efuse_get / efuse_set values
    std::string mpVersion = "1";
    uint32_t txOk = 0, txFail = 0, rxOk = 0, crcError = 0;
    bool transmitting = false, receiving = false;
    uint64_t macOk = 0, macError = 0, phyOk = 0, phyError = 0;
    std::string ther = "30,31,32,33";
    std::string tssi = "12";
    std::string rssi = "40";
    std::map<std::string, uint32_t> registers;  // "reg:<offset>", "rf<path>:<offset>", "syn<path>:<offset>"
    std::string de = "1  2  3  4";
    std::string regPg = "0  0  1  0";
    std::string adc = "adc_samples";
    bool up = true;
    // DPK results of the driver by key ("RF_DPK_DP_PATH_A_OK" 1 number,
    // "RF_DPK_PWSF_2G_A" 3, "RF_DPK_LUT_2G_EVEN_A0" 64). Unknown keys give no output.
    std::map<std::string, std::vector<int32_t>> dpk;
};

// Fills `w.dpk` for paths A to D with flags 1 and distinct values, negative
// ones included.
void DefaultDpkResults(Wlan& w);

struct Model {
    std::map<std::string, std::string> flash;  // "HW_WLAN0_11N_XCAP" -> "20"
    std::array<Wlan, 10> wlan{};               // wlan0 .. wlan9
    uint32_t totalRx = 0;                      // reply to the line "d"
    std::string irfOutput;                     // kept output of irf/irf1/irf2 lines
    std::string kept;                          // output the next "flash read" returns
};

// The reply to `line`; nullopt for no reply.
std::optional<std::string> Answer(Model& model, const std::string& line);

}  // namespace dutsim
