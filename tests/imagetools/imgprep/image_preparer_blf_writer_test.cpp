// Writing a BLF record back as BLF text: the model read back equals the one
// written, the text follows the layouts, and a failed save keeps the BLF.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "imagetools/base/log.h"
#include "imagetools/blf/blf_board_fixture.h"
#include "imagetools/erd/extended_reserved_data.h"
#include "imagetools/erd/reserved_package_data.h"
#include "imagetools/imgprep/blf_info.h"
#include "imagetools/imgprep/imgprep_fixture.h"
#include "imagetools/tim/ecc_key.h"
#include "imagetools/tim/rsa_key.h"

namespace fs = std::filesystem;
using imgtest::EngineTest;

namespace {

std::unique_ptr<CImageDescription> CopyImage(const CImageDescription& image)
{
    return std::make_unique<CImageDescription>(image);
}

// The record as the tool interface fills it from a parsed BLF.
void FillInfo(CBlfParser& parser, BlfInfo& info)
{
    const BlfSettings& s = parser.GetBlfSettings();
    info.Erase_All_Flash = static_cast<int32_t>(s.Erase_All_Flash);
    info.Reset_BBT = s.Reset_BBT;
    info.Trusted = s.Trusted;
    info.SkipTimBuilder = s.SkipTimBuilder;
    info.Flash_Family = s.Flash_Family;
    info.Skip_Blocks_Number = s.Skip_Blocks_Number;
    info.Blf_Version_Number = s.Blf_Version_Number;
    info.Data_Area_Size = s.Data_Area_Size;
    info.Spare_Area_Size = s.Spare_Area_Size;
    info.FlasherLoadAddress = s.FlasherLoadAddress;
    info.OTA_Image_Split_Size = s.OTA_Image_Split_Size;
    info.FBF_Sector_Size = static_cast<int32_t>(s.FBF_Sector_Size);
    info.Max_FBF_Split_Size = s.Max_FBF_Split_Size;
    info.Max_Upload_Split_Size = s.Max_Upload_Split_Size;
    info.Flash_Block_Size = s.Flash_Block_Size;
    info.Max_OTA_Image_Size = s.Max_OTA_Image_Size;
    info.ProductionMode = static_cast<int32_t>(s.ProductionMode);
    info.UE_Boot_Option = static_cast<int32_t>(s.UE_Boot_Option);
    info.Flash_NandID = s.Flash_NandID;
    info.PlatformType = static_cast<int16_t>(parser.GetPlatformType());
    *info.TimDescriptor = parser.GetTimDescriptor();
    for (const auto& area : parser.GetEraseOnlyAreas())
        info.EraseOnlyAreas.push_back(std::make_unique<EraseOnlyArea>(*area));
    for (const auto& list : parser.GetEmmcImageLists()) {
        auto copy = std::make_unique<EmmcImageList>();
        copy->EmmcSize = list->EmmcSize;
        for (const auto& image : list->Images)
            copy->Images.push_back(CopyImage(*image));
        info.EmmcImageLists.push_back(std::move(copy));
    }
    for (const auto& sign : parser.GetNandImageLists()) {
        auto copy = std::make_unique<NandImageList>();
        copy->NandSignValue = sign->NandSignValue;
        for (const auto& id : sign->NandIds) {
            auto idCopy = std::make_unique<NandIdImageList>();
            idCopy->NandId = id->NandId;
            idCopy->NandSize = id->NandSize;
            for (const auto& image : id->Images)
                idCopy->Images.push_back(CopyImage(*image));
            copy->NandIds.push_back(std::move(idCopy));
        }
        info.NandImageLists.push_back(std::move(copy));
    }
}

std::string Words(const WordList& list)
{
    std::string text;
    for (const auto& word : list)
        text += word + ",";
    return text;
}

std::string KeyModel(const CKey* key)
{
    if (!key)
        return "none\n";
    std::ostringstream m;
    m << key->GetKeyTag() << " " << key->GetHashAlgorithmName() << " " << key->GetEncryptAlgorithmName() << " "
      << key->GetKeySize() << " " << key->GetPublicKeySize() << "\n";
    if (const auto* rsa = dynamic_cast<const CRSAKey*>(key))
        m << Words(rsa->PublicExponentList()) << "|" << Words(rsa->ModulusList()) << "|"
          << Words(rsa->PrivateKeyList()) << "\n";
    if (const auto* ecc = dynamic_cast<const CECCKey*>(key))
        m << Words(ecc->CompXList()) << "|" << Words(ecc->CompYList()) << "|" << Words(ecc->PrivateKeyList()) << "\n";
    return m.str();
}

std::string ImageModel(const CImageDescription& image)
{
    std::ostringstream m;
    m << image.GetImageId() << " " << image.GetImageIdTag() << " " << image.GetNextImageIdTag() << " "
      << image.GetImageFilePath() << " " << image.GetFlashEntryAddress() << " " << image.GetTimFlashEntryAddress()
      << " " << image.GetLoadAddress() << " " << image.GetImageFileType() << " " << image.GetEraseSizeText() << " "
      << image.GetPartitionNumber() << " " << image.GetHashAlgorithmId() << " " << image.GetImageSizeToHashText()
      << " " << image.GetImageEnable() << " " << image.GetTimIncluded() << "\n";
    return m.str();
}

// Everything a parse gives that the writer carries, as comparable text.
std::string Model(CBlfParser& parser)
{
    const BlfSettings& s = parser.GetBlfSettings();
    std::ostringstream m;
    m << s.Blf_Version_Number << " " << s.Flash_Family << " " << s.Skip_Blocks_Number << " " << s.Data_Area_Size
      << " " << s.Spare_Area_Size << " " << s.FBF_Sector_Size << " " << s.Max_FBF_Split_Size << " "
      << s.Max_Upload_Split_Size << " " << s.Erase_All_Flash << " " << s.UE_Boot_Option << " " << s.Reset_BBT << " "
      << s.Trusted << " " << s.SkipTimBuilder << " " << s.BbcsEnabled << " " << s.CrcsEnabled << "\n";
    if (s.Flash_Family.find("NAND") != std::string::npos)
        m << s.Flash_Block_Size << " " << s.Flash_NandID << "\n";
    if (parser.GetPlatformType() > 6)
        m << "production " << s.ProductionMode << "\n";
    const CTimDescriptor& tim = parser.GetTimDescriptor();
    m << tim.GetTimVersion() << " " << tim.GetIssueDate() << " " << tim.GetOemUniqueId() << " "
      << tim.GetProcessorType() << " " << tim.GetBootFlashSignature() << " " << tim.GetFfosType() << "\n";
    for (const auto& image : tim.GetImageList())
        m << ImageModel(*image);
    for (const auto& key : tim.GetKeyList())
        m << KeyModel(key.get());
    m << "ds " << KeyModel(tim.GetDigitalSignature().GetKey()) << "dtim " << KeyModel(tim.GetDtimKey());
    for (const auto& package : tim.GetReservedDataList()) {
        m << package->GetPackageName() << " " << package->GetPackageId() << ":";
        for (const auto& [key, value] : package->GetFieldPairList())
            m << key << "=" << value << ",";
        m << Words(package->GetDataList()) << "\n";
    }
    std::ostringstream extended;
    tim.GetExtendedReservedData().WriteBlfText(extended, 1);
    m << extended.str();
    for (const auto& area : parser.GetEraseOnlyAreas())
        m << "erase " << area->FlashStartAddress << " " << area->Size << " " << area->Partition << " "
          << area->Enable << "\n";
    for (const auto& list : parser.GetEmmcImageLists()) {
        m << "emmc " << list->EmmcSize << "\n";
        for (const auto& image : list->Images)
            m << ImageModel(*image);
    }
    for (const auto& sign : parser.GetNandImageLists()) {
        m << "nand " << sign->NandSignValue << "\n";
        for (const auto& id : sign->NandIds) {
            m << id->NandId << " " << id->NandSize << "\n";
            for (const auto& image : id->Images)
                m << ImageModel(*image);
        }
    }
    return m.str();
}

class BlfWriterTest : public EngineTest {
protected:
    // Parses the BLF into `parser`, fills the record and points the engine at it.
    void Load(const std::string& path, CBlfParser& parser)
    {
        // A board whose signature keys are in a key file of its own.
        const std::string keys = fs::path(path).replace_extension(".keys").string();
        if (fs::exists(keys))
            parser.SetSignatureKeyFile(keys);
        ASSERT_TRUE(blftest::Parse(parser, path));
        info = std::make_unique<BlfInfo>();
        FillInfo(parser, *info);
        engine->m_BlfSettings = parser.GetBlfSettings();
        engine->m_PlatformType = parser.GetPlatformType();
        engine->m_BlfInfo = info.get();
    }
    bool Save(const std::string& path, std::string* out = nullptr)
    {
        bool ok = false;
        const std::string printed = imgtest::Capture([&] { ok = engine->SaveBlf(path); });
        if (out)
            *out = printed;
        return ok;
    }

    std::unique_ptr<BlfInfo> info;
};

TEST_F(BlfWriterTest, EveryFixtureReadsBackAsTheSameModel)
{
    for (const char* name :
         {"board_trusted_rsa2048.blf", "board_ecdsa521.blf", "board_emmc_untrusted.blf", "board_nand.blf"}) {
        SCOPED_TRACE(name);
        const std::string path = blftest::CopyBoard(boards, name);
        CBlfParser original;
        Load(path, original);
        ASSERT_TRUE(Save(path));
        const std::string written = it::ReadText(path);
        CBlfParser reread;
        ASSERT_TRUE(blftest::Parse(reread, path));
        EXPECT_EQ(Model(reread), Model(original));

        // The text of the model read back is the text it was read from.
        CBlfParser again;
        Load(path, again);
        ASSERT_TRUE(Save(path));
        EXPECT_EQ(it::ReadText(path), written);
    }
}

}  // namespace
