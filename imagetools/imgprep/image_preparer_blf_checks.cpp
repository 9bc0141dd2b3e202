// The DDR/flash map and image-list checks that follow the intake, and the
// names of DDR and eMMC variants.
#include <cstdio>
#include <vector>

#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_definitions.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

// Cross-checks a parsed BLF and turns DDR and eMMC codes into readable names. The map check pairs
// each DDR PID with a flash ID and demands agreement in both directions: map entries must exist in
// the vendor packages and flash image lists, and those must appear in the map. A second check ties
// the images of the flash lists to the main image list. A mismatch throws instead of returning
// false. The checks read the flash type and the multi-flash flags, so the intake must have run
// first.
constexpr uint64_t kGiB = uint64_t{1} << 30;

[[noreturn]] void Fail(const std::string& text)
{
    // The text goes in as an argument to "%s", so a percent sign in a BLF value is not read as a
    // format.
    ThrowZmrbhd("%s", text.c_str());
}

std::vector<const CVendorDDRInitialization*> VendorPackages(const CTimDescriptor& tim)
{
    std::vector<const CVendorDDRInitialization*> vendors;
    for (const auto& package : tim.GetExtendedReservedData().Packages) {
        // The type tag is tested before the static_cast, which has no check of its own. The
        // pointers collected are borrowed from the descriptor.
        if (package->GetErdType() == static_cast<int>(ErdPackageType::VendorDDRInitialization))
            vendors.push_back(static_cast<const CVendorDDRInitialization*>(package.get()));
    }
    return vendors;
}

// Taking the text by value gives the conversion its own copy, so const strings can be passed.
uint64_t SizeValue(std::string text)
{
    return StringToUInt64(text);
}

}  // namespace

// Returns true or throws; it never returns false. For flash type 0, several NAND IDs need both a
// vendor DDR package and a map, and vendor DDR packages alone still need the map.
bool CImagePreparer::CheckNandImageListProperty()
{
    CReservedPackageData* map = FindReservedPackage(m_TimDescriptor, "DDR_Flash_Mcp_Map");
    const std::string noMap =
        "Nand flash should config DDR_Flash_Map reserved data package to support mutilpe Flash type.";
    if (m_FlashType == 0 && m_MultipleNandId) {
        if (!m_MultipleVendorDdr)
            Fail("Please config Vendor_DDR_Initialization to support mutliple NandId.");
        if (!map)
            Fail(noMap);
    } else if (m_FlashType == 0 && m_MultipleVendorDdr && !map) {
        Fail(noMap);
    }
    // Without a map there is nothing to compare, and the cases that require one have already
    // thrown.
    if (!map)
        return true;

    const std::vector<std::string>& words = map->GetDataList();
    std::vector<std::string> pids;
    std::vector<std::string> ids;
    // An empty map skips the parsing, since words[0] would not exist and size() - 1 would wrap
    // around. Both lists then stay empty, so any vendor package fails the last loop.
    if (!words.empty()) {
        const uint32_t count = StringToUInt32(words[0]);
        // The first word is the number of pairs, followed by PID and flash ID in turn. A count of
        // 2 therefore goes with five words: (5 - 1) / 2 = 2.
        if (count != (words.size() - 1) / 2)
            Fail("DDR_Flash_Map reserved data package config error.");
        for (size_t i = 1; i + 1 < words.size(); i += 2) {
            pids.push_back(words[i]);
            ids.push_back(words[i + 1]);
        }
    }

    const auto vendors = VendorPackages(m_TimDescriptor);
    for (const std::string& pid : pids) {
        bool known = false;
        // PIDs are compared as numbers, so two spellings of the same value match.
        for (const auto* vendor : vendors)
            known = known || StringToUInt32(vendor->GetDdrPid()) == StringToUInt32(pid);
        if (!known)
            Fail("DDR_PID \"" + pid + "\" don't exist in Vendor_DDR_Initialization.");
    }

    CheckMapFlashIds(ids);

    // The reverse direction: a vendor package whose PID the map leaves out is an error too.
    for (const auto* vendor : vendors) {
        bool known = false;
        for (const std::string& pid : pids)
            known = known || StringToUInt32(vendor->GetDdrPid()) == StringToUInt32(pid);
        if (!known)
            Fail("Vendor DDR Pid\"" + vendor->GetDdrPid() + "\" don't exist in DDR_Flash_Map reserved data package.");
    }
    return true;
}

// Flash type 0 compares NAND IDs and type 1 compares eMMC sizes. For other flash types neither
// direction checks anything.
void CImagePreparer::CheckMapFlashIds(const std::vector<std::string>& ids)
{
    const auto& nandLists = GetNandImageLists();
    const auto& emmcLists = GetEmmcImageLists();
    for (const std::string& id : ids) {
        bool known = false;
        if (m_FlashType == 0) {
            for (const auto& signature : nandLists)
                for (const auto& entry : signature->NandIds)
                    known = known || StringToUInt32(entry->NandId) == StringToUInt32(id);
            if (!known)
                Fail("NandId \"" + id + "\" don't exist in Nand_Images_list_Property.");
        } else if (m_FlashType == 1) {
            // The map gives eMMC sizes in GiB while the image lists hold bytes. A map entry of 8
            // becomes 8 * 2^30 = 8589934592 before the comparison.
            const uint64_t size = SizeValue(id) * kGiB;
            for (const auto& list : emmcLists)
                known = known || SizeValue(list->EmmcSize) == size;
            if (!known)
                Fail("eMMC size \"" + ToHex40String(size) + "\" don't exist in Nand_Images_list_Property.");
        }
    }

    // Now the other way round: each NAND ID or eMMC size that has an image list must be named in
    // the map. An empty map therefore fails as soon as one such entry exists.
    if (m_FlashType == 0) {
        for (const auto& signature : nandLists) {
            for (const auto& entry : signature->NandIds) {
                bool known = false;
                for (const std::string& id : ids)
                    known = known || StringToUInt32(entry->NandId) == StringToUInt32(id);
                if (!known)
                    Fail("NandId \"" + entry->NandId + "\" don't exist in DDR_Flash_Map reserved data package.");
            }
        }
    } else if (m_FlashType == 1) {
        for (const auto& list : emmcLists) {
            bool known = false;
            for (const std::string& id : ids)
                known = known || SizeValue(list->EmmcSize) == SizeValue(id) * kGiB;
            if (!known)
                Fail("eMMC size \"" + list->EmmcSize + "\" don't exist in DDR_Flash_Map reserved data package.");
        }
    }
}

// Compares image IDs only, not paths or other properties. The first unknown ID throws, so a normal
// return is always true, also when both flash lists are empty.
bool CImagePreparer::CheckFlashImagelistcfg()
{
    auto inBlfList = [this](const std::string& id) {
        for (const auto& image : m_TimDescriptor.GetImageList())
            if (image->GetImageId() == id)
                return true;
        return false;
    };
    for (const auto& list : GetEmmcImageLists()) {
        for (const auto& image : list->Images) {
            if (!inBlfList(image->GetImageId()))
                ThrowZmrbhd("Image ID %s in emmc image list is not found in blf image list configuration.please "
                            "check your blf configuration",
                            image->GetImageId().c_str());
        }
    }
    for (const auto& signature : GetNandImageLists()) {
        for (const auto& entry : signature->NandIds) {
            for (const auto& image : entry->Images) {
                if (!inBlfList(image->GetImageId()))
                    ThrowZmrbhd("Image ID %s in Nand image list is not found in blf image list configuration.please "
                                "check your blf configuration",
                                image->GetImageId().c_str());
            }
        }
    }
    return true;
}

// Rewrites pid in place, and only on success; an unknown vendor leaves it unchanged and returns
// false. An empty pid counts as success and stays empty.
bool CImagePreparer::ConvertDdrPidToName(std::string& pid)
{
    if (pid.empty())
        return true;
    const uint32_t value = StringToUInt32(pid);
    // Bits 8 to 15 hold the vendor and bits 0 to 7 the size code: 0x0108 splits into vendor 1 and
    // size code 8. Higher bits are ignored.
    const uint32_t vendorId = (value >> 8) & 0xFF;
    const uint32_t sizeCode = value & 0xFF;
    const TimDefinitions::DdrVendor* vendor = TimDefinitions::FindDdrVendor(vendorId);
    if (!vendor) {
        PrintErrorLog("DDR Vendor Id 0x%x don't exist.\n", vendorId);
        return false;
    }
    char name[256];
    // The unit of the size code depends on the flash type. Code 8 gives 8 * 16 = 128, so "128M",
    // but with flash type 1 it gives 8 * 0.5, so "4.0G". Code 1 has its own branch there, to print
    // "512M" and not "0.5G".
    if (m_FlashType != 1)
        std::snprintf(name, sizeof name, "DDR_%s_%dM", vendor->name, static_cast<int>(sizeCode * 16));
    else if (sizeCode == 1)
        std::snprintf(name, sizeof name, "DDR_%s_512M", vendor->name);
    else
        std::snprintf(name, sizeof name, "DDR_%s_%2.1fG", vendor->name, sizeCode * 0.5);
    pid = name;
    return true;
}

// Replaces a byte count by a display name in place. Empty text is accepted and left alone, and a
// false return leaves the text unchanged.
bool CImagePreparer::GetEmmcSizeName(std::string& size)
{
    if (size.empty())
        return true;
    std::string text = size;
    const uint64_t value = StringToUInt64(text);
    if (value % 0x80000 != 0)
        return false;
    // Shifting by 29 counts whole units of 512 MiB. For 0x100000000 that is 8, and 8 * 0.5 prints
    // as "Emmc_4.0GB"; a count of 1 prints as "Emmc_512MB".
    const uint32_t halfGiB = static_cast<uint32_t>(value >> 29);
    char name[64];
    if (halfGiB == 1)
        std::snprintf(name, sizeof name, "Emmc_%dMB", 512);
    else
        std::snprintf(name, sizeof name, "Emmc_%2.1fGB", halfGiB * 0.5);
    size = name;
    return true;
}
