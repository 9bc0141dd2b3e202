// Vendor-DDR variants of a TIM: one TIM per DDR/flash pairing, each with the
// DDR initialization of its vendor package and its own file name.
#include <memory>

#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

// The DDR PID part of an MCP key ("0x" and four hexadecimal digits).
constexpr size_t kPidLength = 6;

void RequirePid(const std::string& mcpKey)
{
    // Checks the length and not the digits. It is what keeps substr(kPidLength, 6) from throwing:
    // a key of exactly six characters merely yields an empty NAND id.
    if (mcpKey.size() < kPidLength)
        ThrowZmrbhd("DDR PID of the pairing \"%s\" in DDR_Flash_Mcp_Map is not of the form 0xVVSS",
                    mcpKey.c_str());
}

}  // namespace

// Uses tim as a working copy: each pairing puts in its DDR package, boot flash signature and NAND
// images, has the files built, and takes them out again for the next pairing. The TIM's own DDR
// package is removed at the start and not put back.
bool CImagePreparer::PrepareforVendorTimFiles(CTimDescriptor& tim)
{
    TimHeaderRecord& header = tim.GetTimHeader();
    auto& packages = tim.GetExtendedReservedData().Packages;
    std::string ddrPid;
    for (auto it = packages.begin(); it != packages.end(); ++it) {
        if ((*it)->GetErdType() == static_cast<int>(ErdPackageType::DDRInitialization)) {
            ddrPid = static_cast<const CDDRInitialization&>(**it).GetDdrPid();
            // The size has to be taken off while the package still exists. The loop then ends at
            // once, since erase invalidates the iterator.
            header.SizeOfReserved -= (*it)->GetSize();
            packages.erase(it);
            break;
        }
    }
    // The pairing map is looked up in the main descriptor, not in tim.
    if (!FindReservedPackage(m_TimDescriptor, "DDR_Flash_Mcp_Map"))
        return false;

    for (const VendorDdrVariant& variant : VendorDdrVariants()) {
        RequirePid(variant.McpKey);
        auto ddr = std::make_unique<CDDRInitialization>();
        ddr->AssignVendorDdr(*variant.Package, ddrPid);
        header.SizeOfReserved += ddr->GetSize();
        packages.push_back(std::move(ddr));
        const uint32_t bootFlashSign = header.BootFlashSign;

        // Flash type 0 alone gets a new signature; type 4 keeps the header's value but still has
        // its images exchanged below.
        if (m_FlashType == 0) {
            std::string signature;
            if (!GetNandSignatureFromVendorDdrPid(variant.McpKey.substr(kPidLength, 6), signature)) {
                PrintLog("GetNandSignatureFromVendorDdrPid failed.");
                return false;
            }
            header.BootFlashSign = StringToUInt32(signature);
        }
        // On NAND the pairing's FBF carries its NAND id's images in place of
        // the main list's: its TIM must describe those.
        ImageList mainImages;
        const bool nand = m_FlashType == 0 || m_FlashType == 4;
        if (nand) {
            // These are deep copies, because the exchange overwrites the images held in tim's
            // list.
            for (const auto& image : tim.GetImageList())
                mainImages.push_back(std::make_unique<CImageDescription>(*image));
            TakeNandIdImages(tim.GetImageList(), variant.McpKey.substr(kPidLength, 6), true);
        }
        if (!GenerateVendorTimFile(tim, variant.McpKey)) {
            PrintLog("GenerateVendorTimFile for TIM return false");
            ThrowZmrbhd("%s", "GenerateVendorTimFile for TIM failed");
        }
        // Contents are assigned back into the existing objects, so the list must still have its
        // entries in the same order.
        if (nand)
            for (size_t i = 0; i < mainImages.size(); ++i)
                *tim.GetImageList()[i] = *mainImages[i];
        // The pairing's package is the last one. Its size is subtracted before pop_back destroys
        // it, which keeps SizeOfReserved in step with the packages.
        header.SizeOfReserved -= packages.back()->GetSize();
        packages.pop_back();
        header.BootFlashSign = bootFlashSign;
    }
    return true;
}

// Each TIM image takes the variant's path for the time of its build and gets its own path back
// afterwards. With an empty key the TIM is built under its present path and nothing is recorded.
bool CImagePreparer::GenerateVendorTimFile(CTimDescriptor& tim, const std::string& mcpKey)
{
    for (const auto& image : tim.GetImageList()) {
        if (image->GetImageId().find("TIM") == std::string::npos)
            continue;
        const std::string original = image->GetImageFilePath();
        if (!mcpKey.empty()) {
            RequirePid(mcpKey);
            const size_t slash = original.rfind('/');
            const std::string folder = slash == std::string::npos ? "" : original.substr(0, slash + 1);
            const std::string file = slash == std::string::npos ? original : original.substr(slash + 1);
            std::string ddrName = mcpKey.substr(0, kPidLength);
            if (!ConvertDdrPidToName(ddrName))
                return false;
            // For a key "0x01020xABCD", a PID name of "X" and the file "out/tim.bin", the path is
            // "out/X0xABCD_tim.bin".
            const std::string path = folder + ddrName + mcpKey.substr(kPidLength, 6) + "_" + file;
            image->SetImageFilePath(path);
            // emplace keeps an existing entry, so the first path recorded for a key and
            // Tim_Included value stays.
            m_VendorTimFiles.emplace(std::make_pair(mcpKey, static_cast<int32_t>(image->GetTimIncluded())), path);
        }
        if (!BuildTimFile(tim, m_SkipTimBuilder, m_SkipTimGeneration, m_Trusted, false)) {
            PrintLog("BuildBinFile for TIM return false");
            ThrowZmrbhd("%s", "BuildBinFile for TIM failed");
        }
        if (!mcpKey.empty()) {
            bool recorded = false;
            // There is one record per pairing; further TIM images of the same pairing join it. The
            // copies are taken before the path is restored, so they name the variant's file.
            for (const auto& record : m_VendorTimImages) {
                if (record->McpKey == mcpKey) {
                    record->Images.push_back(std::make_unique<CImageDescription>(*image));
                    recorded = true;
                }
            }
            if (!recorded) {
                auto record = std::make_unique<VendorTimImages>();
                record->McpKey = mcpKey;
                record->Images.push_back(std::make_unique<CImageDescription>(*image));
                m_VendorTimImages.push_back(std::move(record));
            }
            image->SetImageFilePath(original);
        }
    }
    return true;
}

bool CImagePreparer::GetNandSignatureFromVendorDdrPid(const std::string& nandId, std::string& signature)
{
    for (const auto& list : GetNandImageLists()) {
        for (const auto& entry : list->NandIds) {
            // Ids are compared as numbers, not as text, and the first list holding the id supplies
            // the signature. Without a match signature is left untouched.
            if (StringToUInt32(entry->NandId) == StringToUInt32(nandId)) {
                signature = list->NandSignValue;
                return true;
            }
        }
    }
    return false;
}
