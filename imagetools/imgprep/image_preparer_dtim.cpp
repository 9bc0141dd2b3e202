// DTIM generation: the DTIM entries named by the image maps and the DTIM
// files built from them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/preparer_support.h"
#include "imagetools/tim/encrypt_key.h"
#include "imagetools/tim/image_builder.h"

namespace {

// The DTIM file name of an image type and its TIM-included type; false for
// the types no DTIM stands for.
bool DtimNameOfType(int32_t imageType, std::string& name, int32_t& timIncluded)
{
    // The two tables are read with the same index, so they must stay in step. Type 3 gives
    // "DTim.PPsetting" and 6, the value GenerateDTIM tests for to take its PP-setting path.
    static const char* const kNames[] = {"DTim.Primary", "DTim.Recovery", "DTim.CP", "DTim.PPsetting"};
    static const int32_t kTypes[] = {2, 3, 4, 6};
    if (imageType >= 0 && imageType <= 3) {
        name = kNames[imageType];
        timIncluded = kTypes[imageType];
        return true;
    }
    // Numbering starts at 1 for type 10, so type 12 gives "DTim.CustType3" and keeps 12 as its
    // TIM-included type. Negative types and 4 to 9 reach the final return with both outputs
    // untouched.
    if (imageType >= 10) {
        name = "DTim.CustType" + std::to_string(imageType - 9);
        timIncluded = imageType;
        return true;
    }
    return false;
}

// Sets the flash addresses of a DTIM entry by the BLF's address form and
// rewrites the map's Flash_Address_Lo text the same way.
void SetDtimAddresses(CImageDescription& entry, std::string& addressLo, uint32_t addressForm)
{
    std::string text = addressLo;
    const uint64_t value = StringToUInt64(text);
    // The block address counts units of 512 bytes: 0x100000 becomes 0x800. In form 1 the TIM entry
    // takes this block number, since a 40-bit address such as 0x100000000 does not fit 32 bits
    // while its block 0x800000 does. In form 0 the TIM entry takes the byte address itself.
    const std::string block = CTimLib::ToHex32String(static_cast<uint32_t>(value >> 9));
    if (addressForm == 1) {
        const std::string address = CTimLib::ToHex40String(value);
        entry.SetFlashEntryAddress(address);
        entry.SetFlashEntryBlockAddress(block);
        entry.SetTimFlashEntryAddress(block);
        addressLo = address;
    } else if (addressForm == 0) {
        const std::string address = CTimLib::ToHex32String(static_cast<uint32_t>(value));
        entry.SetFlashEntryAddress(address);
        entry.SetFlashEntryBlockAddress(block);
        entry.SetTimFlashEntryAddress(address);
        addressLo = address;
    }
}

}  // namespace

// Adds one DTIM entry to m_DtimImages for each image map, and never clears that list. Running it
// again would add the entries again, which is why HandleDTIMFiles looks at m_DtimFilesPrepared
// first.
bool CImagePreparer::FindIMAPPackage()
{
    const auto& packages = m_TimDescriptor.GetExtendedReservedData().Packages;
    if (packages.empty())
        return true;

    const ImageList& images = m_TimDescriptor.GetImageList();
    const CImageDescription* obm = nullptr;
    const CImageDescription* timh = nullptr;
    for (const auto& image : images) {
        // The first image with each id wins; later ones of the same id are ignored.
        if (!obm && image->GetImageId() == "OBMI")
            obm = image.get();
        if (!timh && image->GetImageId() == "TIMH")
            timh = image.get();
    }
    // The last image stands in when OBMI or TIMH is absent. With no images at all, the DTIM folder
    // comes from the BLF path, the user's own path before m_BlfPath.
    const CImageDescription* last = images.empty() ? nullptr : images.back().get();
    std::string folder;
    if (obm || last)
        folder = GetParentPath((obm ? obm : last)->GetImageFilePath()) + "/";
    else
        folder = GetParentPath(m_UserBlfPath.empty() ? m_BlfPath : m_UserBlfPath) + "/";
    if (!timh)
        timh = last;

    for (const auto& package : packages) {
        // The type test is what makes the cast to CImageMaps below valid.
        if (package->GetErdType() != static_cast<int>(ErdPackageType::ImageMaps))
            continue;
        for (const auto& map : static_cast<CImageMaps&>(*package).GetMapList()) {
            // The entries take their hash algorithm from the BLF's TIM.
            if (!timh)
                ThrowZmrbhd("%s", "The BLF has image maps but no image to take the DTIM hash algorithm from\n");
            // A reference on purpose: SetDtimAddresses rewrites the address text inside the map
            // held by m_TimDescriptor, so the map and the DTIM entry show the same form.
            std::vector<std::string>& values = map->GetFieldValues();
            const int32_t imageType = static_cast<int32_t>(CTimLib::ParseNumber(values[CImageMapInfo::kImageType]));
            std::string name;
            int32_t timIncluded = 0;
            if (!DtimNameOfType(imageType, name, timIncluded)) {
                PrintErrorLog("Unknow iamgetype:%d", imageType);
                return false;
            }
            auto entry = std::make_unique<CImageDescription>();
            entry->SetImageIdTag(values[CImageMapInfo::kImageId]);
            entry->SetTimIncluded(static_cast<uint32_t>(timIncluded));
            entry->SetImageFilePath(folder + name);
            entry->SetImageFileType("DTIM");
            SetDtimAddresses(*entry, values[CImageMapInfo::kFlashAddressLo], m_BlfSettings.FlashAddress40Bit);
            entry->SetImageSizeToHashText("0xFFFFFFFF");
            entry->SetImageSizeToHash(0xFFFFFFFF);
            // Read as a decimal number: "1" enables the entry, while "0" or text that does not
            // start with a number disables it.
            entry->SetImageEnable(std::strtol(values[CImageMapInfo::kEnable].c_str(), nullptr, 10) != 0);
            entry->SetPartitionNumber(CTimLib::ParseNumber(values[CImageMapInfo::kPartition]));
            entry->SetHashAlgorithmId(timh->GetHashAlgorithmId());
            entry->SetLoadAddress("0xFFFFFFFF");
            m_DtimImages.push_back(std::move(entry));
        }
    }
    return true;
}

// The flag m_DtimFilesPrepared tells that the entries have been collected, not that their files
// can be written. It is therefore set before the files are tried.
bool CImagePreparer::PreProcessDTIMFiles()
{
    if (!FindIMAPPackage()) {
        PrintErrorLog("FindIMAPPackage failed.\n");
        m_DtimFilesPrepared = false;
        return false;
    }
    m_DtimFilesPrepared = true;
    // Without the TIM builder no DTIM file is written, so there is nothing to try.
    if (m_SkipTimBuilder)
        return true;
    for (const auto& entry : m_DtimImages) {
        if (!entry->GetImageEnable())
            continue;
        EnsureTimOutputWritable(*entry, false);
        // The file must be creatable now; an existing DTIM keeps its bytes
        // until the new one replaces it whole.
        const std::string& path = entry->GetImageFilePath();
        // O_TRUNC is left out to keep old bytes, while O_CREAT leaves an empty file where none
        // was. ExtractContainerImages counts with this and does not take an empty file for a
        // finished copy.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            PrintLog("Open file %s failed!", path.c_str());
            return false;
        }
        close(fd);
    }
    return true;
}

// The caller's list gets copies of its own. Sizes that HandleDTIMFiles later sets on m_DtimImages
// do not reach them.
void CImagePreparer::AppendDtimImages(ImageList& images)
{
    PreProcessDTIMFiles();
    for (const auto& entry : m_DtimImages)
        images.push_back(std::make_unique<CImageDescription>(*entry));
}

// Builds the DTIMs one after another in the shared m_DtimDescriptor. The header, signature and key
// are set up once for all of them, then each entry gets its own image list. Disabled entries are
// built only when all is true.
bool CImagePreparer::HandleDTIMFiles(bool all)
{
    if (!m_DtimFilesPrepared && !PreProcessDTIMFiles()) {
        m_DtimFilesPrepared = false;
        return false;
    }
    m_DtimDescriptor.SetTimHeader(m_TimDescriptor.GetTimHeader());
    m_DtimDescriptor.SetDigitalSignature(m_TimDescriptor.GetDigitalSignature());
    m_DtimDescriptor.GetKeyList().clear();
    if (const CKey* dtimKey = m_TimDescriptor.GetDtimKey()) {
        // The descriptor gets its own clone, so the TIM keeps its key. The DS record is then
        // filled from the same key before the builder uses the descriptor.
        m_DtimDescriptor.GetDigitalSignature().SetKey(dtimKey->Clone());
        DsRecord& record = m_DtimDescriptor.GetDsRecord();
        record.DSAlgorithmID() = dtimKey->GetEncryptAlgorithmIdValue();
        record.HashAlgorithmID() = dtimKey->GetHashAlgorithmIdValue();
        record.KeySize() = dtimKey->GetKeySize();
        m_BlfParser.FillDsRecordKey(m_DtimDescriptor);

        CImageBuilder builder(false, &Container());
        auto enck = std::make_unique<CEncryptKey>();
        const std::unique_ptr<CKey> toEncrypt = dtimKey->Clone();
        // A DTIM whose ENCK key could not be signed is refused by the boot ROM.
        if (!builder.EncryptPublicKeyWithDs(m_DtimDescriptor, m_TimDescriptor, *toEncrypt, *enck)) {
            PrintErrorLog("Encrypting the DTIM public key with the TIM's signing key failed\n");
            return false;
        }
        // The list was cleared above, so this is its only key, and GenerateDTIM writes NumKeys as
        // 1. Without a DTIM key the list stays empty and NumKeys is 0.
        m_DtimDescriptor.GetKeyList().push_back(std::move(enck));
    }

    m_DtimTimImages.clear();
    for (const auto& entry : m_DtimImages) {
        if (!entry->GetImageEnable() && !all)
            continue;
        m_DtimTimImages.push_back(std::make_unique<CImageDescription>(*entry));
        // Links the images in list order through the last entry added. A DTIM of type 2 with
        // images A and B of type 2 gives DTIM to A, A to B, and B to 0xFFFFFFFF. With no matching
        // image the DTIM entry itself ends the chain.
        for (const auto& image : m_TimDescriptor.GetImageList()) {
            if (image->GetTimIncluded() != entry->GetTimIncluded())
                continue;
            m_DtimTimImages.back()->SetNextImageIdTag(image->GetImageIdTag());
            m_DtimTimImages.push_back(std::make_unique<CImageDescription>(*image));
        }
        m_DtimTimImages.back()->SetNextImageIdTag("0xFFFFFFFF");
        // GenerateDTIM empties m_DtimTimImages when it is done, so the next entry starts a new
        // chain.
        if (!GenerateDTIM(static_cast<int32_t>(entry->GetTimIncluded()))) {
            PrintErrorLog("GenerateDTIM for %s failed", entry->GetImageFilePath().c_str());
            return false;
        }
        // The entry was measured before this run wrote its DTIM, from what
        // an earlier run had left under the name: its FBF entry takes the
        // size of this run's file.
        const std::string& path = entry->GetImageFilePath();
        uint64_t size = 0;
        if (!m_SkipTimBuilder && IsFileExist(path) && QueryFileSize(path, size))
            entry->SetImageSize(static_cast<uint32_t>(size));
    }
    return true;
}
