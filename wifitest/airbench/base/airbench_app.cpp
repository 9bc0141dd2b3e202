/*
 * Holds the one application object, the chip-name table and the searches over its WLAN slots.
 * Construction and a later ResetWlanTables run the same clearing code, so both leave slots 0..2
 * zeroed.
 */
#include "wifitest/airbench/base/airbench_app.h"

namespace {

const char* const kChipNames[kChipTypeCount] = {
    "TNL4643C", "TNL4617R", "TNL4643D", "TNL4617E", "TNL4643E", "TNL4661F", "TNL4643F",
    "TNL5306E", "TNL5351B", "TNL5306AR_VN", "TNL5370A", "TNL5329A", "TNL4625A", "TNL5342",
    "TNL4674F", "TNL5329B", "TNL5351C", "TNL4661G", "TNL5306F",
};

}  // namespace

std::string g_strBtA;
std::string g_strBtB;
CAirbenchApp theApp;

const char* ChipName(int chipType)
{
    if (chipType < 0 || chipType >= kChipTypeCount)
        return "";
    return kChipNames[chipType];
}

CAirbenchApp::CAirbenchApp()
{
    ResetWlanTables();
    // ResetWlanTables does not touch m_devTest, so its -1 start values are set here.
    for (auto& t : m_devTest)
        t = -1;
}

int CAirbenchApp::FindWlanBy2G(int value) const
{
    // The lowest matching slot wins; right after a reset, a search for 0 answers 0.
    for (int i = 0; i < 3; ++i)
        if (m_is2G[i] == value)
            return i;
    return -1;
}

int CAirbenchApp::FindWlanByAC(int value) const
{
    for (int i = 0; i < 3; ++i)
        if (m_isAC[i] == value)
            return i;
    return -1;
}

void CAirbenchApp::ResetWlanTables()
{
    m_boardType = 0;
    m_macPhyMode = 0;
    for (int i = 0; i < 3; ++i) {
        m_is2G[i] = 0;
        m_isAC[i] = 0;
        m_chipType[i] = 0;
    }
}
