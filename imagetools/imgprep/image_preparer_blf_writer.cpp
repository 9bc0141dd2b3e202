// Writing a BLF record back as current-format BLF text: the BLF itself and
// its absolute-path copy in AbsBlfTemp, and the two steps that prepare the
// record's image list first.
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/imgprep/blf_info.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/preparer_support.h"

namespace {

// Compared with a strict "greater than" in WriteSignatureBlock, in step with the key sections, so
// the signature and the keys of one BLF use the same size field names.
constexpr uint32_t kNewKeyLayoutVersion = 0x302FF;

// "key = value", "key = 0x<hex>" and "[section]" lines.
template <class Value>
void Line(std::string& text, const char* key, const Value& value)
{
    // The value is printed in its default format, which turns a bool into "true" or "false".
    // Callers that need a flag as a number therefore pass 1 or 0 themselves.
    text += fmt::format("{} = {}\n", key, value);
}

void HexLine(std::string& text, const char* key, uint32_t value)
{
    // Hex digits are lower case and not padded: 131072 becomes 0x20000 and zero becomes 0x0.
    text += fmt::format("{} = 0x{:x}\n", key, value);
}

void Section(std::string& text, const char* name)
{
    text += fmt::format("[{}]\n", name);
}

// Writes the six lines that the eMMC and NAND lists share for an image. The prefix carries the
// list position, so "2_EmmcType_3" gives keys such as "2_EmmcType_3_Image_Path". With
// placeInBlfFolder set the path goes through PathBesideBlf; otherwise it is written as stored.
void AppendListImage(std::string& text, const std::string& prefix, const CImageDescription& image,
                     const std::string& blfPath, bool placeInBlfFolder)
{
    const std::pair<const char*, std::string> lines[] = {
        {"ID_Name", image.GetImageId()},
        {"Path", placeInBlfFolder ? imgprep::PathBesideBlf(image.GetImageFilePath(), blfPath)
                                  : image.GetImageFilePath()},
        {"Flash_Entry_Address", image.GetFlashEntryAddress()},
        {"Load_Address", image.GetLoadAddress()},
        {"Erase_Size", image.GetEraseSizeText()},
        {"Image_Size_To_Hash_in_bytes", image.GetImageSizeToHashText()},
    };
    for (const auto& [key, value] : lines)
        text += fmt::format("{}_Image_{} = {}\n", prefix, key, value);
}

// Returns empty text when there are no areas, so the caller can stream the result without a test
// of its own. The total comes from the same list the loop walks, which keeps it equal to the
// highest area number.
std::string EraseOnlyText(const BlfInfo& info)
{
    std::string text;
    if (info.EraseOnlyAreas.empty())
        return text;
    Section(text, "EraseOnly_Option");
    Line(text, "Total_Eraseonly_Areas", info.EraseOnlyAreas.size());
    int i = 0;
    for (const auto& area : info.EraseOnlyAreas) {
        ++i;
        text += fmt::format("{}_Eraseonly_Area_Size = {}\n", i, area->Size);
        text += fmt::format("{}_Eraseonly_Area_FlashStartAddress = {}\n", i, area->FlashStartAddress);
        text += fmt::format("{}_Eraseonly_Area_Partition = {}\n", i, area->Partition);
        text += fmt::format("{}_Eraseonly_Area_Enable = {}\n", i, area->Enable);
    }
    return text;
}

// Writes the images per eMMC size, with t numbering the sizes and j the images inside one size. An
// empty list yields empty text, and that early return is also what makes the front() call below
// valid.
std::string EmmcListsText(const BlfInfo& info, const std::string& blfPath, bool placeInBlfFolder)
{
    std::string text;
    if (info.EmmcImageLists.empty())
        return text;
    Section(text, "EMMC_Images_list_Property");
    // The BLF reader takes one image count for every eMMC size, under the
    // key without an index; it is written when the sizes agree.
    const size_t count = info.EmmcImageLists.front()->Images.size();
    // Two sizes with 4 images each give "ImageID_num = 4". With 4 and 5 images the shared line is
    // left out and the indexed counts in the loop are the ones that remain.
    if (std::all_of(info.EmmcImageLists.begin(), info.EmmcImageLists.end(),
                    [count](const auto& list) { return list->Images.size() == count; }))
        Line(text, "ImageID_num", count);
    int t = 0;
    for (const auto& list : info.EmmcImageLists) {
        ++t;
        text += fmt::format("{}_EMMC_Size = {}\n", t, list->EmmcSize);
        text += fmt::format("{}_ImageID_num = {}\n", t, list->Images.size());
        // Restarts for each size, so the first image of the second size is written under
        // "2_EmmcType_1".
        int j = 0;
        for (const auto& image : list->Images)
            AppendListImage(text, fmt::format("{}_EmmcType_{}", t, ++j), *image, blfPath, placeInBlfFolder);
    }
    return text;
}

// Nests three levels: signature, NAND id and image. Each inner counter restarts with its parent,
// so the third image of the second id under the first signature has the prefix
// "1_NandSign_2_NandId_3". The number of signatures is written by BlfHeaderText, not here.
std::string NandListsText(const BlfInfo& info, const std::string& blfPath, bool placeInBlfFolder)
{
    std::string text;
    if (info.NandImageLists.empty())
        return text;
    Section(text, "Nand_Images_list_Property");
    int s = 0;
    for (const auto& sign : info.NandImageLists) {
        ++s;
        text += fmt::format("{}_NandSign_Value = {}\n", s, sign->NandSignValue);
        text += fmt::format("{}_NandSign_NandIdNumber = {}\n", s, sign->NandIds.size());
        int k = 0;
        for (const auto& id : sign->NandIds) {
            ++k;
            text += fmt::format("{}_NandSign_{}_NandId = {}\n", s, k, id->NandId);
            text += fmt::format("{}_NandSign_{}_NandSize = {}\n", s, k, id->NandSize);
            text += fmt::format("{}_NandSign_{}_NandId_ImageNumber = {}\n", s, k, id->Images.size());
            int j = 0;
            for (const auto& image : id->Images)
                AppendListImage(text, fmt::format("{}_NandSign_{}_NandId_{}", s, k, ++j), *image, blfPath,
                                placeInBlfFolder);
        }
    }
    return text;
}

}  // namespace

// Builds the sections from [BLF_Version] to [TIM_Configuration]. Image and key counts are taken
// from the record's descriptor, so the lists have to be final before this runs. The method is
// const and leaves the copying of the record into the members to BlfText.
std::string CImagePreparer::BlfHeaderText(const BlfInfo& info) const
{
    const CTimDescriptor& recordTim = *info.TimDescriptor;
    std::string text;
    Section(text, "BLF_Version");
    Line(text, "Blf_Version_Number", info.Blf_Version_Number);
    Section(text, "UE_Options");
    Line(text, "UE_Boot_Option", info.UE_Boot_Option);
    Section(text, "Flash_Properties");
    const std::string& family = m_BlfSettings.Flash_Family;
    // A substring test, so a family such as "SPI-NAND" counts as NAND, whereas SPI-NOR has to
    // match exactly.
    const bool nand = family.find("NAND") != std::string::npos;
    const bool spiNor = family == "SPI-NOR";
    // The flash layer reads the block size of every board; one the board
    // gave is kept, so a save never moves where images land.
    if (nand || spiNor || info.FlashBlockSizeGiven)
        HexLine(text, "Flash_Block_Size", info.Flash_Block_Size);
    // NAND families get this line even when the id is zero; for SPI-NOR a zero id means none was
    // given and the line is left out.
    if (nand || (spiNor && info.Flash_NandID != 0))
        HexLine(text, "Flash_NandID", info.Flash_NandID);
    if (nand && !info.NandImageLists.empty())
        Line(text, "Nand_Signature_Number", info.NandImageLists.size());
    HexLine(text, "Max_Upload_Split_Size", info.Max_Upload_Split_Size);
    HexLine(text, "Max_FBF_Split_Size", info.Max_FBF_Split_Size);
    if (info.PlatformType == 15) {
        HexLine(text, "Max_OTA_Image_Size", info.Max_OTA_Image_Size);
        Line(text, "OTA_Image_Split_Size", info.OTA_Image_Split_Size);
    }
    Line(text, "Flash_Family", info.Flash_Family);
    Line(text, "Spare_Area_Size", info.Spare_Area_Size);
    Line(text, "Data_Area_Size", info.Data_Area_Size);
    Line(text, "FBF_Sector_Size", info.FBF_Sector_Size);
    if (!info.EmmcImageLists.empty())
        Line(text, "Number_of_EMMCTypes", info.EmmcImageLists.size());
    Section(text, "Flash_Options");
    if (m_PlatformType > 6)
        Line(text, "ProductionMode", info.ProductionMode);
    Line(text, "Skip_Blocks_Number", info.Skip_Blocks_Number);
    Line(text, "Erase_All_Flash", info.Erase_All_Flash);
    // Turned into a number because the formatter would print a bool as a word.
    Line(text, "Reset_BBT", info.Reset_BBT ? 1 : 0);
    Section(text, "TIM_Configuration");
    Line(text, "Number_of_Images", recordTim.GetImageCount());
    // Must agree with the number of KEY blocks that WriteKeysData writes from the same
    // descriptor's key list.
    Line(text, "Number_of_Keys", recordTim.GetKeyList().size());
    if (info.Trusted) {
        Line(text, "QSM_Save_State_Flash_Signature", recordTim.GetQsmSaveStateFlashSignature());
        Line(text, "QSM_Save_State_Flash_Entry_Address", recordTim.GetQsmSaveStateFlashEntryAddress());
        Line(text, "QSM_Save_State_BackUp_Entry_Address", recordTim.GetQsmSaveStateBackupEntryAddress());
    }
    Line(text, "Boot_Flash_Signature", recordTim.GetBootFlashSignature());
    Line(text, "Processor_Type", recordTim.GetProcessorType());
    Line(text, "FFOS_Type", recordTim.GetFfosType());
    Line(text, "OEM_UniqueID", recordTim.GetOemUniqueId());
    Line(text, "Issue_Date", recordTim.GetIssueDate());
    Line(text, "Version", recordTim.GetTimVersion());
    Line(text, "Trusted", info.Trusted ? 1 : 0);
    if (info.SkipTimBuilder)
        Line(text, "SkipTimBuilder", 1);
    return text;
}

// Writes the signature, the key list and, for platform types above 6, the DTIM key, in that order.
// BlfText calls it for trusted records and has to fill m_TimDescriptor first, since everything
// here is read from that member. The key sections are written even when the signature section is
// left out.
void CImagePreparer::WriteSignatureBlock(std::ostream& out)
{
    // A record whose signature key lives in a key file of its own has none
    // here: a section without an algorithm would not read back.
    if (const CKey* key = m_TimDescriptor.GetDigitalSignature().GetKey()) {
        std::string text;
        Section(text, "Digital_Signature_Data");
        Line(text, "Hash_Algorithm_ID", key->GetHashAlgorithmName());
        Line(text, "DSA_Algorithm", key->GetEncryptAlgorithmName());
        Line(text, m_TimDescriptor.GetTimHeader().Version > kNewKeyLayoutVersion ? "Key_Size_in_bits"
                                                                                : "Modulus_Size_in_bytes",
             m_TimDescriptor.GetDsRecord().KeySize());
        // The lines collected so far must reach the stream before WriteText adds to it directly,
        // or the signature's own data would come ahead of its section header.
        out << text;
        m_TimDescriptor.GetDigitalSignature().WriteText(out);
    }
    WriteKeysData(out);
    if (m_PlatformType > 6)
        WriteDtimKeysData(out);
}

// Writes the main image list, numbered from 1 in list order. absCopy makes two differences: the
// TIMH path may be redirected, and an untrusted record gets an extra CRC size line with the fixed
// value 0.
std::string CImagePreparer::ImageListText(const BlfInfo& info, bool absCopy) const
{
    std::string text;
    Section(text, "Image_List");
    int i = 0;
    for (const auto& image : info.TimDescriptor->GetImageList()) {
        ++i;
        std::string path = image->GetImageFilePath();
        // The checks run left to right, so the folder is tested for TIMH in the absolute copy and
        // for no other image. If it is not writable, "/fw/tim.bin" becomes "/temp/tim.bin" below
        // m_ExeFolder. A path without a slash keeps its full text, because npos + 1 wraps to 0.
        if (absCopy && image->GetImageId() == "TIMH" && !CheckWritePermission(GetParentPath(path), true))
            path = m_ExeFolder + "/temp/" + path.substr(path.rfind('/') + 1);
        text += fmt::format("{}_Image_Enable = {}\n", i, image->GetImageEnable() ? 1 : 0);
        text += fmt::format("{}_Image_Tim_Included = {}\n", i, image->GetTimIncluded());
        text += fmt::format("{}_Image_Image_ID = {}\n", i, image->GetImageIdTag());
        text += fmt::format("{}_Image_Next_Image_ID = {}\n", i, image->GetNextImageIdTag());
        text += fmt::format("{}_Image_Path = {}\n", i, path);
        text += fmt::format("{}_Image_Flash_Entry_Address = {}\n", i, image->GetFlashEntryAddress());
        text += fmt::format("{}_Image_Load_Address = {}\n", i, image->GetLoadAddress());
        text += fmt::format("{}_Image_Type = {}\n", i, image->GetImageFileType());
        text += fmt::format("{}_Image_ID_Name = {}\n", i, image->GetImageId());
        text += fmt::format("{}_Image_Erase_Size = {}\n", i, image->GetEraseSizeText());
        text += fmt::format("{}_Image_Partition_Number = {}\n", i, image->GetPartitionNumber());
        if (absCopy && !info.Trusted)
            text += fmt::format("{}_Image_Size_To_CRC_in_bytes = 0\n", i);
        text += fmt::format("{}_Image_Hash_Algorithm_ID = {}\n", i, image->GetHashAlgorithmId());
        text += fmt::format("{}_Image_Image_Size_To_Hash_in_bytes = {}\n", i, image->GetImageSizeToHashText());
    }
    return text;
}

std::string CImagePreparer::BlfText(const std::string& blfPath, bool absCopy)
{
    const BlfInfo& info = *m_BlfInfo;
    // Has to come before the section writers, because WriteReservedData and WriteSignatureBlock
    // read m_TimDescriptor and not the record.
    m_TimDescriptor = *info.TimDescriptor;
    m_Trusted = info.Trusted;
    m_SkipTimBuilder = info.SkipTimBuilder;
    // Making the absolute copy leaves this flag as it was; a save of the BLF itself sets it anew.
    if (!absCopy)
        m_MultipleEmmcSize = !info.EmmcImageLists.empty();

    std::ostringstream out;
    out << BlfHeaderText(info);
    WriteReservedData(out);
    out << EraseOnlyText(info);
    m_TimDescriptor.GetExtendedReservedData().WriteBlfText(out, 1);
    if (info.Trusted)
        WriteSignatureBlock(out);
    out << ImageListText(info, absCopy);
    // Only the BLF itself places relative list paths in the BLF's folder.
    const bool placeInBlfFolder = !absCopy;
    out << EmmcListsText(info, blfPath, placeInBlfFolder) << NandListsText(info, blfPath, placeInBlfFolder);
    return out.str();
}

// Writes the text through a staged file and reports success or failure, with errno kept for the
// caller's message. The text is wiped on both paths, so it cannot be reused for a second attempt.
// A finalMode of 0 means that no final mode is set.
bool CImagePreparer::WriteBlfFile(const std::string& path, std::string& text, mode_t createMode, mode_t finalMode)
{
    CStagedFile file;
    bool ok = file.Open(path, createMode);
    if (ok) {
        // Set between Open and Commit, so the mode is settled before the file takes its final
        // name. A failed Write skips Commit.
        if (finalMode != 0)
            file.SetFinalMode(finalMode);
        // Commit puts the bytes on disk before the rename.
        ok = file.Write(text.data(), text.size()) && file.Commit();
    }
    // Saved straight after the file calls and restored after the wipe, so that SaveBlf logs the
    // cause of the file error.
    const int err = errno;
    // The text may hold private keys.
    OPENSSL_cleanse(text.data(), text.size());
    errno = err;
    return ok;
}

bool CImagePreparer::ReplaceBlfFile(const std::string& blfPath, std::string& text)
{
    // The rewritten BLF keeps the permissions the user gave it.
    mode_t finalMode = 0;
    struct stat st {};
    // The mask drops the file type bits and keeps the permission and special bits: 0100644 becomes
    // 0644. If stat fails, as for a new file, finalMode stays 0 and the mode given at creation is
    // left in place.
    if (stat(blfPath.c_str(), &st) == 0)
        finalMode = st.st_mode & 07777;
    return WriteBlfFile(blfPath, text, 0666, finalMode);
}

// Fails without a log entry when no record is loaded or the permission test fails; only a failed
// write is logged. The permission test comes before BlfText, so a refused save leaves the members
// unchanged.
bool CImagePreparer::SaveBlf(const std::string& blfPath)
{
    if (!m_BlfInfo)
        return false;
    // The permission test of an existing file opens it for appending and
    // leaves its content alone; a missing file must be creatable.
    if (!CheckWritePermission(blfPath, false))
        return false;
    std::string text = BlfText(blfPath, false);
    if (!ReplaceBlfFile(blfPath, text)) {
        PrintLog("Open file %s Failed when Save BLF file,ErrorCode:%d,maybe your BLF is read only, we can't save your "
                 "modification for blf",
                 blfPath.c_str(), errno);
        return false;
    }
    return true;
}

// Same text builder as SaveBlf, but in absolute-copy form. MakeAbsBlfPath is called before the
// write, which takes its target from m_AbsBlfPath. Failure is reported through the result alone.
bool CImagePreparer::SaveAbsBlf(const std::string& blfPath)
{
    if (!m_BlfInfo)
        return false;
    MakeAbsBlfPath(blfPath);
    std::string text = BlfText(blfPath, true);
    // The copy is the engine's own: owner-only, as it may hold the DTIM key.
    return WriteBlfFile(m_AbsBlfPath, text, 0600, 0);
}

// Makes each image name its successor by id and by tag. For A, B, C this gives A to B and B to C,
// while C keeps the next id it had. It changes the record itself, so it must run before BlfText
// for the saved text to show the links.
void CImagePreparer::LinkNextImageIDs()
{
    if (!m_BlfInfo)
        return;
    ImageList& images = m_BlfInfo->TimDescriptor->GetImageList();
    // Written as i + 1 < size because size - 1 would wrap around on an empty list.
    for (size_t i = 0; i + 1 < images.size(); ++i) {
        images[i]->SetNextImageId(images[i + 1]->GetImageId());
        images[i]->SetNextImageIdTag(images[i + 1]->GetImageIdTag());
    }
}

// Erasing destroys the image objects, so pointers into the list must not be kept across this call.
// The rest keep their order. Next ids are not adjusted: run after LinkNextImageIDs, this could
// leave an image naming one that is gone.
void CImagePreparer::RemoveDtimImages(ImageList& images)
{
    std::erase_if(images, [](const std::unique_ptr<CImageDescription>& image) {
        return image->GetImageFileType() == "DTIM";
    });
}
