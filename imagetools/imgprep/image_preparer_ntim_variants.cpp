// The NTIM of each FBF image set of the DDR and eMMC variants: on NAND flash
// one per DDR/flash pairing set, its FBF entries numbered by position; on
// eMMC flash one per variant set, after the fixed images' files have been
// added to every set and the DDR and eMMC variants paired.
#include <memory>
#include <string>

#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/imgprep/fbf_set_names.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/preparer_support.h"

using imgprep::FindNtimTimh;
using imgprep::NtimFbfEntry;
using imgprep::NtimTimhEntry;

namespace {

// The file an NTIM entry names for an FBF file stored as "<stem>_h.bin":
// the path cut at the last `cut`, with ".bin" appended.
std::string FbfEntryFile(const std::string& path, const std::string& cut)
{
    // With the cut "_h.bin", "tmp/FBF0_h.bin" becomes "tmp/FBF0.bin". A path that lacks the cut
    // keeps its whole text in front of the added ending.
    const size_t at = path.rfind(cut);
    return (at == std::string::npos ? path : path.substr(0, at)) + ".bin";
}

// Logs the message as well as throwing it. It never returns, so callers need no return statement
// after it.
[[noreturn]] void NtimBuildFailed()
{
    PrintLog("BuildBinFile failed for Ntim of FBF");
    ThrowZmrbhd("%s", "BuildBinFile failed for Ntim of FBF");
}

// Each file goes in front of the one inserted before it, so the fixed files end up reversed: A and
// B put before a set holding C give B, A, C. A null fixed set changes nothing. The two sets must
// be different objects, since inserting into the list being walked would invalidate the loop.
void CopyFixedFilesToFront(const FbfImageSet* fixed, FbfImageSet& set)
{
    if (!fixed)
        return;
    for (const FbfFilePair& file : fixed->Files)
        set.Files.insert(set.Files.begin(), file);
}

// Keeps the order of `from`, unlike CopyFixedFilesToFront. Here too the two sets must be different
// objects.
void AppendFiles(const FbfImageSet& from, FbfImageSet& to)
{
    to.Files.insert(to.Files.end(), from.Files.begin(), from.Files.end());
}

}  // namespace

std::string CImagePreparer::NtimFileName() const
{
    return fbfnames::NtimFileName(m_Trusted);
}

// Needs m_ActiveImageSets chosen beforehand, whereas the paired DDR and eMMC form chooses its sets
// itself. One copy of the main TIM serves all the sets, and BuildFbfNtim swaps its image list on
// each pass.
bool CImagePreparer::CreateNTIMForFBFWithVendorDDR()
{
    PrintLog("\nCreating NTIM for FBF....");
    m_FbfTimDescriptor = m_TimDescriptor;
    // A copy, because the path and the next tag change with each set and the main TIM's image must
    // keep its own values.
    CImageDescription timh(*FindNtimTimh(m_TimDescriptor));
    timh.SetTimFlashEntryAddress("0xFFFFFFFF");
    timh.SetImageSizeToHash(0xFFFFFFFF);
    if (m_ActiveImageSets == nullptr)
        ThrowZmrbhd("%s", "No FBF image set was made before the NTIM of the FBF files");
    const std::string temp = m_TempFolder + "/";
    for (auto& set : *m_ActiveImageSets) {
        // Taken before the NTIM joins the set's files at the end of the pass; counted after that,
        // a single FBF file would look like two.
        const size_t count = set->Files.size();
        // In ASCII 0x46424644 is FBFD, the id a lone file gets below, and 0x46424630 is FBF0, for
        // numbered files.
        timh.SetNextImageIdTag(count == 1 ? "0x46424644" : "0x46424630");
        // The pid and size in the name keep the NTIM of one set from overwriting that of another.
        // A set without a DDR pid gets the plain name.
        timh.SetImageFilePath(set->DdrPid.empty() ? temp + NtimFileName()
                                                  : temp + set->DdrPid + set->EmmcSize + "_" + NtimFileName());
        ImageList entries;
        entries.push_back(std::make_unique<CImageDescription>(timh));
        if (count == 1) {
            // Being a copy of the header entry, it also carries the header's id, next tag,
            // addresses, path, type and included flag, so each of these is overwritten; the CRC
            // and hash sizes stay.
            auto fbfd = std::make_unique<CImageDescription>(timh);
            fbfd->SetImageId("FBFD");
            fbfd->SetNextImageIdTag("0xFFFFFFFF");
            fbfd->SetTimFlashEntryAddress("0X00000000");
            fbfd->SetLoadAddress("0xFFFFFFFF");
            fbfd->SetImageFilePath(FbfEntryFile(set->Files.front().Path, "_h.bin"));
            fbfd->SetImageFileType("FBF");
            fbfd->SetTimIncluded(0);
            entries.push_back(std::move(fbfd));
        } else {
            for (size_t i = 0; i < count; ++i) {
                auto entry = std::make_unique<CImageDescription>();
                entry->SetImageId("FBF" + FbfNumberText(static_cast<int32_t>(i)));
                if (i + 1 < count)
                    entry->SetNextImageId("FBF" + FbfNumberText(static_cast<int32_t>(i + 1)));
                else
                    entry->SetNextImageIdTag("0xFFFFFFFF");
                entry->SetTimFlashEntryAddress("0X00000000");
                entry->SetImageFilePath(FbfEntryFile(set->Files[i].Path, "_h.bin"));
                entry->SetImageFileType("FBF");
                entry->SetTimIncluded(0);
                entries.push_back(std::move(entry));
            }
        }
        // This form leaves the GPP packages in.
        if (!BuildFbfNtim(entries, false, false))
            NtimBuildFailed();
        set->Files.insert(set->Files.begin(), {timh.GetImageFilePath(), "TIMH"});
    }
    PrintLog("Complete to create NTIM for FBF....\n");
    return true;
}

// Completes the file lists of the sets and points m_ActiveImageSets at the ones to use. Files are
// added in place and pairs are appended to m_OtherImageSets without clearing it, so a second call
// on the same sets would list the fixed files and the pairs twice.
bool CImagePreparer::PrepareNTIMForFBFWithMulVendorDDRandEMMC()
{
    const FbfImageSet* fixed = m_StaticImageSet.get();
    if (m_MultipleEmmcSize && !m_MultipleVendorDdr) {
        // The fixed files go behind the set's own here, but in front in the DDR-only case. The
        // NTIM lists files in reverse, so in an eMMC-only NTIM the fixed files come right after
        // the header.
        for (auto& set : m_EmmcSizeImageSets)
            if (fixed)
                AppendFiles(*fixed, *set);
        m_ActiveImageSets = &m_EmmcSizeImageSets;
    } else if (m_MultipleVendorDdr && !m_MultipleEmmcSize) {
        for (auto& set : m_VendorDdrImageSets)
            CopyFixedFilesToFront(fixed, *set);
        m_ActiveImageSets = &m_VendorDdrImageSets;
    } else if (m_MultipleVendorDdr && m_MultipleEmmcSize) {
        m_ActiveImageSets = &m_OtherImageSets;
        const CReservedPackageData* map = FindReservedPackage(m_TimDescriptor, "DDR_Flash_Mcp_Map");
        if (map) {
            const std::vector<std::string>& values = map->GetDataList();
            // The value at index 0 is passed over and the rest are read in twos: five values give
            // the pairs at 1, 2 and 3, 4. A last pid without a size is dropped.
            for (size_t i = 1; i + 1 < values.size(); i += 2) {
                std::string pid = values[i];
                std::string sizeText = values[i + 1];
                // The map gives the size in units of 2^30. Widening comes before the shift, as 8
                // becomes 0x200000000, which 32 bits cannot hold.
                const uint64_t bytes = uint64_t{StringToUInt32(sizeText)} << 30;
                auto paired = std::make_unique<FbfImageSet>();
                paired->DdrPid = pid;
                paired->EmmcSize = CTimLib::ToHex40String(bytes);
                CopyFixedFilesToFront(fixed, *paired);
                // Pids and sizes are compared as numbers, so two spellings of one value still
                // match. A pair for which no set matches is added all the same, without those
                // files.
                for (const auto& set : m_VendorDdrImageSets) {
                    std::string text = set->DdrPid;
                    if (StringToUInt32(text) == StringToUInt32(pid))
                        AppendFiles(*set, *paired);
                }
                for (const auto& set : m_EmmcSizeImageSets) {
                    std::string text = set->EmmcSize;
                    if (StringToUInt64(text) == bytes)
                        AppendFiles(*set, *paired);
                }
                m_OtherImageSets.push_back(std::move(paired));
            }
        } else {
            // Without a map each DDR set is paired with each eMMC set: 2 and 3 give 6 pairs. The
            // eMMC files go in before the DDR files here, the other way round from the mapped
            // case.
            for (const auto& ddr : m_VendorDdrImageSets) {
                for (const auto& emmc : m_EmmcSizeImageSets) {
                    auto paired = std::make_unique<FbfImageSet>();
                    paired->DdrPid = ddr->DdrPid;
                    paired->EmmcSize = emmc->EmmcSize;
                    CopyFixedFilesToFront(fixed, *paired);
                    AppendFiles(*emmc, *paired);
                    AppendFiles(*ddr, *paired);
                    m_OtherImageSets.push_back(std::move(paired));
                }
            }
        }
    }
    return true;
}

// The pairing has to run first, as it sets m_ActiveImageSets and the file lists walked here. A pid
// or size that cannot be turned into a name gives false, with the NTIMs of earlier sets already
// built; a failed build throws instead.
bool CImagePreparer::CreateNTIMForFBFWithMulVendorDDRandEMMC()
{
    PrepareNTIMForFBFWithMulVendorDDRandEMMC();
    PrintLog("\nCreating NTIM for FBF....");
    m_FbfTimDescriptor = m_TimDescriptor;
    m_FbfImages.clear();
    const std::string base = m_TempFolder + "/" + NtimFileName();
    const CImageDescription& timh = *FindNtimTimh(m_TimDescriptor);
    if (m_ActiveImageSets != nullptr) {
        for (auto& set : *m_ActiveImageSets) {
            std::string ntimPath = base;
            // A set with both values gets "<ddr>_<emmc>_" before the file name, a set with one
            // gets that name alone, and a set with neither keeps the base path.
            if (!set->DdrPid.empty() || !set->EmmcSize.empty()) {
                const size_t slash = base.rfind('/');
                const std::string folder = base.substr(0, slash + 1);
                const std::string file = base.substr(slash + 1);
                std::string ddrName = set->DdrPid;
                std::string emmcName = set->EmmcSize;
                if (!ConvertDdrPidToName(ddrName) || !GetEmmcSizeName(emmcName))
                    return false;
                if (!ddrName.empty() && !emmcName.empty())
                    ntimPath = folder + ddrName + "_" + emmcName + "_" + file;
                else
                    ntimPath = folder + (ddrName.empty() ? emmcName : ddrName) + "_" + file;
            }
            // The files from the last to the first, each entry chained to the
            // one made before it.
            std::string previous;
            // Files A, B, C give the entries C, B, A, because each new entry goes to the front: A
            // ends the chain with 0xFFFFFFFF, B points to A and C to B. `previous` then holds C,
            // which the header entry names as its next image.
            for (const FbfFilePair& file : set->Files) {
                // The stored name is read backwards to get the id: "0FBF" gives "FBF0".
                const std::string id(file.Name.rbegin(), file.Name.rend());
                auto entry = NtimFbfEntry(timh, id, FbfEntryFile(file.Path, "_"));
                if (previous.empty())
                    entry->SetNextImageIdTag("0xFFFFFFFF");
                else
                    entry->SetNextImageId(previous);
                previous = id;
                m_FbfImages.insert(m_FbfImages.begin(), std::move(entry));
            }
            auto head = NtimTimhEntry(timh, ntimPath);
            // For a set without files there is nothing to point at, and no next id is set.
            if (!previous.empty())
                head->SetNextImageId(previous);
            m_FbfImages.insert(m_FbfImages.begin(), std::move(head));

            // The NTIM copy serves every set: each removes the next GPP
            // package.
            if (!BuildFbfNtim(m_FbfImages, true, m_SkipTimBuilder))
                NtimBuildFailed();
            // Added only after the entries are made, so that the NTIM does not list itself as an
            // FBF file.
            set->Files.insert(set->Files.begin(), {ntimPath, "TIMH"});
            // The list is shared by all passes; entries left in it would end up in the next set's
            // NTIM.
            m_FbfImages.clear();
        }
    }
    PrintLog("Complete to create NTIM for FBF....\n");
    return true;
}
