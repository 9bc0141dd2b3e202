// Helpers shared by the engine's pipelines: reserved sizes, the DDR/flash
// map, TIM output folders and the TIM writer call.
#include <algorithm>

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/preparer_support.h"
#include "imagetools/tim/image_builder.h"

namespace imgprep {

// Adds both sizes when classic reserved data exists or there is no extended data. Extended data
// standing alone costs 16 bytes more. Classic 24 with extended 40 gives 64, classic 0 with
// extended 40 gives 56, and both at 0 give 0.
uint32_t ReservedSizeOf(const CTimDescriptor& tim)
{
    const uint32_t classic = tim.GetSizeOfReserved();
    const uint32_t extended = static_cast<uint32_t>(tim.GetExtendedReservedData().GetSize());
    if (classic != 0 || extended == 0)
        return classic + extended;
    return extended + 16;
}

// The header field is a stored snapshot: a caller that later adds or removes packages has to run
// this again or adjust the field itself, as GenerateTim does around its build.
void UpdateSizeOfReserved(CTimDescriptor& tim)
{
    tim.GetTimHeader().SizeOfReserved = ReservedSizeOf(tim);
}

// Links by id as the list grows: the previous last entry gets the new image's id as its next. The
// new entry keeps the next id it was copied with, so the caller has to set the end mark once the
// list is complete. The source image is not changed.
void AppendChained(ImageList& list, const CImageDescription& image)
{
    if (!list.empty())
        list.back()->SetNextImageId(image.GetImageId());
    list.push_back(std::make_unique<CImageDescription>(image));
}

std::string PathBesideBlf(const std::string& stored, const std::string& blfPath)
{
    // A BLF path without a slash names no folder to resolve against, so the stored path is
    // returned as it is, like an empty or absolute one.
    if (stored.empty() || stored.front() == '/' || blfPath.find('/') == std::string::npos)
        return stored;
    return GetSiblingPath(stored, blfPath);
}

}  // namespace imgprep

std::string CImagePreparer::TimImageIdOfType(int32_t timIncludedType)
{
    switch (timIncludedType) {
    // Types 1 and 5 share one id because PrepareTimIncludedList puts them into separate lists and
    // looks for a "TIMH" in each.
    case 1:
    case 5:
        return "TIMH";
    case 2:
        return "TIM1";
    case 3:
        return "TIM2";
    case 4:
        return "TIM3";
    case 6:
        return "TIM4";
    default:
        break;
    }
    // Other types are added to a base number whose four bytes, highest first, become the
    // characters of the id. Type 0 leaves the base and gives "TIM7"; type 8 gives 0x54494D3F,
    // "TIM?". Unsigned arithmetic keeps a negative type well defined.
    const uint32_t value = static_cast<uint32_t>(timIncludedType) + 0x54494D37u;
    std::string id(4, '\0');
    for (int i = 0; i < 4; ++i)
        id[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    return id;
}

// The first package of that name wins. The pointer is borrowed from the TIM's list and must not
// outlive the package there; null means no such package.
CReservedPackageData* CImagePreparer::FindReservedPackage(CTimDescriptor& tim, const std::string& name)
{
    for (const auto& package : tim.GetReservedDataList()) {
        if (package->GetPackageName() == name)
            return package.get();
    }
    return nullptr;
}

bool CImagePreparer::ReadMcpPairs(std::vector<std::pair<std::string, std::string>>& pairs)
{
    // Cleared before the lookup, so a false result leaves the list empty; VendorDdrVariants relies
    // on this and ignores the result.
    pairs.clear();
    const CReservedPackageData* map = FindReservedPackage(m_TimDescriptor, "DDR_Flash_Mcp_Map");
    if (!map)
        return false;
    // Value 0 is the count; the pairs follow, a last value without a
    // partner is not used.
    const std::vector<std::string>& values = map->GetDataList();
    // The test on i + 1 copes with an empty list as well as an odd value: {"2", "a", "b", "c"}
    // yields only (a, b). The length of the list sets the number of pairs, not the count in value
    // 0.
    for (size_t i = 1; i + 1 < values.size(); i += 2)
        pairs.emplace_back(values[i], values[i + 1]);
    return true;
}

// Joins the map's pairs to the vendor DDR packages by pid, in map order. A pid mapped to two flash
// ids gives two variants of the same package, and a pid without a package gives none. The variants
// point into m_TimDescriptor's packages, so they are valid only while those stay in place.
std::vector<VendorDdrVariant> CImagePreparer::VendorDdrVariants()
{
    std::vector<VendorDdrVariant> variants;
    std::vector<std::pair<std::string, std::string>> pairs;
    ReadMcpPairs(pairs);
    for (const auto& [pid, flashId] : pairs) {
        for (const auto& package : m_TimDescriptor.GetExtendedReservedData().Packages) {
            if (package->GetErdType() != static_cast<int>(ErdPackageType::VendorDDRInitialization))
                continue;
            // The cast has no check of its own; the type test above is what makes it valid.
            const auto& vendor = static_cast<const CVendorDDRInitialization&>(*package);
            if (vendor.GetDdrPid() == pid)
                variants.push_back({pid + flashId, &vendor});
        }
    }
    return variants;
}

void CImagePreparer::EnsureTimOutputWritable(CImageDescription& image, bool announce)
{
    const std::string path = image.GetImageFilePath();
    const std::string folder = GetParentPath(path);
    if (CheckWritePermission(folder, true)) {
        if (IsFileExist(path) && NoReadWriteAccess(path)) {
            if (announce)
                PrintLog("delete read-only file: %s\n", path.c_str());
            RemoveFile(path);
        }
        return;
    }
    // Without write permission the output moves to the temp folder under its own file name. The
    // new path is stored in the image, so this has to run before the TIM is built from it.
    PrintLog("Dircetory have not written permission: %s.\n", folder.c_str());
    std::string name = path;
    StripFolder(name);
    image.SetImageFilePath(m_TempFolder + "/" + name);
}

bool CImagePreparer::BuildTimFile(CTimDescriptor& tim, bool builderSkip, bool skipGeneration, bool trusted,
                                  bool noHash)
{
    const ImageList& images = tim.GetImageList();
    // The FBF images' id-prefixed copies become container entries after the
    // TIM's own entry; the TIM entry gets its room first, or its later
    // writes would run into them.
    if (!builderSkip && skipGeneration && !noHash && !images.empty()) {
        const std::string& timPath = images.front()->GetImageFilePath();
        // True only when the path starts with the temp folder; the added slash keeps a sibling
        // folder with a longer name from matching.
        const bool inContainer = timPath.rfind(m_TempFolder + "/", 0) == 0;
        const bool prefixed = std::any_of(images.begin(), images.end(),
                                          [](const auto& image) { return image->GetImageFileType() == "FBF"; });
        if (inContainer && prefixed &&
            !(m_BinFileWriter->Write(nullptr, 1, 0, timPath) && m_BinFileWriter->FillEntry(timPath, 0x8000)))
            return false;
    }
    CImageBuilder builder(builderSkip, m_BinFileWriter);
    return builder.BuildTim(tim, static_cast<int>(m_BlfSettings.FlashAddress40Bit), m_PlatformType, m_WorkFolder,
                            skipGeneration, trusted, noHash);
}
