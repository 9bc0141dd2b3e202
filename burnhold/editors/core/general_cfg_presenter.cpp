/*
 * Shows the general settings of a BLF as texts and parses them back on OK. The flash mode decides
 * the title and whether the NAND id and block size show; the platform type decides the flasher
 * load address and the OTA fields. Init has to run before OnOk, since OnOk writes hidden fields
 * back as well and relies on the texts Init gave them.
 */
#include "burnhold/editors/core/general_cfg_presenter.h"

#include "imagetools/base/text_utils.h"

#include <fmt/format.h>

#include <cstdlib>

namespace {

constexpr int kOrmondxPlatform = 1;
constexpr int kBelfry3Platform = 15;

// Without padding: 4096 gives "0x1000" and 0 gives "0x0".
std::string LowerHex(uint32_t value)
{
    return fmt::format("0x{:x}", value);
}

}  // namespace

GeneralCfgPresenter::GeneralCfgPresenter(EditorServices services, int mode, int platformType, bool nandListsPresent,
                                         BlfSettings& settings)
    : m_services(services),
      m_mode(mode),
      m_platformType(platformType),
      m_nandListsPresent(nandListsPresent),
      m_settings(settings)
{
}

void GeneralCfgPresenter::Init()
{
    State& s = m_state;
    const BlfSettings& b = m_settings;
    s.blfVersion = b.Blf_Version_Number;
    // Shown as a signed number, so 0xFFFFFFFF reads "-1"; the signed parse and cast in OnOk turn
    // "-1" into 0xFFFFFFFF again.
    s.sectorSize = std::to_string(static_cast<int32_t>(b.FBF_Sector_Size));
    s.flashFamily = b.Flash_Family;
    s.pageSize = b.Data_Area_Size;
    s.spareSize = b.Spare_Area_Size;
    s.maxFbfSplit = LowerHex(b.Max_FBF_Split_Size);
    s.nandId = LowerHex(b.Flash_NandID);
    s.blockSize = LowerHex(b.Flash_Block_Size);
    s.flasherLoad = b.FlasherLoadAddress;

    const bool nand = m_mode == 0 || m_mode == 4;
    s.showNandId = nand && !m_nandListsPresent;  // each NAND configuration carries its own id
    s.showBlockSize = nand || m_mode == 2;
    s.showFlasherLoad = m_platformType == kOrmondxPlatform;
    s.showOta = m_platformType == kBelfry3Platform;
    // On other platforms these two texts stay empty, and OnOk skips them under the same condition.
    if (s.showOta) {
        s.maxOtaSize = LowerHex(b.Max_OTA_Image_Size);
        s.otaSplitSize = b.OTA_Image_Split_Size;
    }
    if (nand)
        s.title = "NAND General Configurations";
    else if (m_mode == 1)
        s.title = "EMMC General Configurations";
    else if (m_mode == 2)
        s.title = "SPINOR General Configurations";
    else
        s.title = "Unknown Type General Configurations";
}

OkAnswer GeneralCfgPresenter::OnOk()
{
    const State& s = m_state;
    BlfSettings& b = m_settings;
    b.Blf_Version_Number = s.blfVersion;
    b.FBF_Sector_Size = static_cast<uint32_t>(std::strtol(s.sectorSize.c_str(), nullptr, 10));
    b.Flash_Family = s.flashFamily;
    b.Data_Area_Size = s.pageSize;
    b.Spare_Area_Size = s.spareSize;
    // Elsewhere the field is hidden and the setting keeps its value.
    if (m_platformType == kOrmondxPlatform)
        b.FlasherLoadAddress = s.flasherLoad;
    // Written in every mode, shown or not.
    b.Flash_NandID = static_cast<uint16_t>(CTimLib::ParseNumber(s.nandId) & 0xFFFF);
    b.Max_FBF_Split_Size = CTimLib::ParseNumber(s.maxFbfSplit);
    b.Flash_Block_Size = CTimLib::ParseNumber(s.blockSize);
    if (m_platformType == kBelfry3Platform) {
        b.Max_OTA_Image_Size = StringToUInt32(s.maxOtaSize);
        // An empty split size is accepted and stored as empty; only a text that isn't a number is
        // refused. The settings above are already written by then, and the next OK writes them
        // again.
        if (!s.otaSplitSize.empty() && !CTimLib::IsNumberString(s.otaSplitSize)) {
            m_services.prompter.Show("Invalide OTA_Image_Split_Size", {}, bhctl::BoxIcon::Warning);
            return OkAnswer::Stay;
        }
        b.OTA_Image_Split_Size = s.otaSplitSize;
    }
    return OkAnswer::Accept;
}
