/*
 * Copies the settings and image lists of a parsed BLF into a BlfInfo record that can then be
 * edited apart from its source. CopyBlfSettings overwrites plain fields, while CopyBlfLists adds
 * newly made entries to the end of the record's lists. The two do not depend on each other's
 * order, but copying the lists twice into one record doubles its entries.
 */
#include "imagetools/imgprep/blf_info.h"

namespace {

// Every image gets a new object of its own, so changing an entry of the copy leaves the source
// list alone. An empty list gives an empty list.
OwnedImageList CopyImages(const OwnedImageList& images)
{
    OwnedImageList copy;
    for (const auto& image : images)
        copy.push_back(std::make_unique<CImageDescription>(*image));
    return copy;
}

}  // namespace

void CopyBlfSettings(const BlfSettings& s, int32_t platformType, BlfInfo& info)
{
    info.Erase_All_Flash = static_cast<int32_t>(s.Erase_All_Flash);
    info.Reset_BBT = s.Reset_BBT;
    info.Trusted = s.Trusted;
    info.SkipTimBuilder = s.SkipTimBuilder;
    info.BadBlockReport = s.BbcsEnabled;
    info.CrcReport = s.CrcsEnabled;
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
    info.FlashBlockSizeGiven = s.FlashBlockSizeGiven;
    info.Max_OTA_Image_Size = s.Max_OTA_Image_Size;
    info.ProductionMode = static_cast<int32_t>(s.ProductionMode);
    info.UE_Boot_Option = static_cast<int32_t>(s.UE_Boot_Option);
    info.Flash_NandID = s.Flash_NandID;
    // Narrowed from 32 to 16 bits: a value such as 255 arrives unchanged, one above 32767 would
    // not.
    info.PlatformType = static_cast<int16_t>(platformType);
}

void CopyBlfLists(const std::vector<std::unique_ptr<EraseOnlyArea>>& eraseOnlyAreas,
                  const std::vector<std::unique_ptr<EmmcImageList>>& emmcLists,
                  const std::vector<std::unique_ptr<NandImageList>>& nandLists, BlfInfo& info)
{
    for (const auto& area : eraseOnlyAreas)
        info.EraseOnlyAreas.push_back(std::make_unique<EraseOnlyArea>(*area));
    for (const auto& list : emmcLists) {
        // Rebuilt field by field because the images need new owners; a field added to
        // EmmcImageList must be copied here too.
        auto copy = std::make_unique<EmmcImageList>();
        copy->EmmcSize = list->EmmcSize;
        copy->Images = CopyImages(list->Images);
        info.EmmcImageLists.push_back(std::move(copy));
    }
    for (const auto& list : nandLists) {
        auto copy = std::make_unique<NandImageList>();
        copy->NandSignValue = list->NandSignValue;
        // NAND lists nest one level deeper, so both the id list and its images are made anew.
        for (const auto& sub : list->NandIds) {
            auto subCopy = std::make_unique<NandIdImageList>();
            subCopy->NandId = sub->NandId;
            subCopy->NandSize = sub->NandSize;
            subCopy->Images = CopyImages(sub->Images);
            copy->NandIds.push_back(std::move(subCopy));
        }
        info.NandImageLists.push_back(std::move(copy));
    }
}
