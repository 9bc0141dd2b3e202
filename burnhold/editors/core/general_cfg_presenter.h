#pragma once

// The general flash settings of a BLF: flash family, page and spare sizes,
// the FBF split, block size, NAND id, flasher load address and the OTA
// sizes, on the dialog's own copy of the settings that the opener copies
// back after OK.

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/blf/blf_parser.h"

#include <string>

class GeneralCfgPresenter {
public:
    struct State {
        std::string title;
        std::string blfVersion;     // 1020, read-only
        std::string sectorSize;     // 1022, read-only, decimal
        std::string flashFamily;    // 1064
        std::string pageSize;       // 1023
        std::string spareSize;      // 1024
        std::string maxFbfSplit;    // 1033
        std::string nandId;         // 1035
        std::string blockSize;      // 1036
        std::string flasherLoad;    // 1037
        std::string maxOtaSize;     // 1038
        std::string otaSplitSize;   // 1039
        bool showNandId = false;    // 1035 and its label 1069
        bool showBlockSize = false;  // 1036, 1067
        bool showFlasherLoad = false;  // 1037, 1070
        bool showOta = false;        // 1038, 1039, 1071, 1072
    };

    // `mode` 0 NAND (4 SPI-NAND alike), 1 eMMC, 2 SPI-NOR.
    GeneralCfgPresenter(EditorServices services, int mode, int platformType, bool nandListsPresent,
                        BlfSettings& settings);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    OkAnswer OnOk();

private:
    EditorServices m_services;
    int m_mode;
    int m_platformType;
    bool m_nandListsPresent;
    BlfSettings& m_settings;
    State m_state;
};
