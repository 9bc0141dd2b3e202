// FBF making: which images go into which FBF file, the order, the room of
// each file, the file that carries the flash commands, and the names.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imagetools/base/bin_file_reader.h"
#include "imagetools/base/bin_file_writer.h"
#include "imagetools/flash/flasher_binary.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/fbf_file.h"
#include "imagetools/flash/lzma_file_codec.h"
#include "imagetools/imgprep/fbf_set_names.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

// Image sizes are rounded up to this unit when the room of an FBF file is counted, and
// WriteFbfGroups charges one more unit to each file before its first image.
constexpr uint64_t kFbfSector = 4096;
// The buffer for padding and copying in ConcatenateTIMWithImg, 8 MiB, so large images are not read
// into memory whole.
constexpr uint32_t kCopyChunk = 0x800000;

[[noreturn]] void PrintAndThrow(const std::string& text)
{
    PrintLog("%s\n\n", text.c_str());
    ThrowZmrbhd("%s", text.c_str());
}

uint64_t RoundToSector(uint64_t size)
{
    // Sizes 1 and 4096 both give 4096, 4097 gives 8192, and 0 stays 0.
    return (size + kFbfSector - 1) / kFbfSector * kFbfSector;
}

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string CImagePreparer::FbfNumberText(int32_t number)
{
    return fbfnames::NumberText(number);
}

// Orders by TIM-included type first and flash address second. The first key keeps the images of
// one TIM next to each other, which WriteFbfGroups needs when it takes a whole TIM back in trusted
// mode.
bool CImagePreparer::FbfImageLess::operator()(const CImageDescription* a, const CImageDescription* b) const
{
    // Type 0 sorts between types 1 and 2.
    auto rank = [](uint32_t type) { return type == 0 ? 3ULL : 2ULL * type; };
    // Type 1 ranks 2, type 0 ranks 3, type 2 ranks 4. The ranks are 64-bit, so doubling a large
    // type cannot wrap round.
    const uint64_t ra = rank(a->GetTimIncluded());
    const uint64_t rb = rank(b->GetTimIncluded());
    if (ra != rb)
        return ra < rb;
    const uint32_t fa = CTimLib::ParseNumber(a->GetFlashEntryAddress());
    const uint32_t fb = CTimLib::ParseNumber(b->GetFlashEntryAddress());
    // One address of 0xFFFFFFFF is enough to compare both images by block address, so an address
    // is never weighed against a block number.
    if (fa == 0xFFFFFFFF || fb == 0xFFFFFFFF)
        return (CTimLib::ParseNumber(a->GetFlashEntryBlockAddress()) >> 9) <
               (CTimLib::ParseNumber(b->GetFlashEntryBlockAddress()) >> 9);
    return fa < fb;
}

// Stable, so images of equal type and address keep the order they had in the list.
void CImagePreparer::SortFbfImages(ImageList& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return FbfImageLess()(a.get(), b.get()); });
}

// Copies the enabled images into m_FbfImages, so later changes to the TIM's list do not reach
// them.
bool CImagePreparer::PrepareFBFList()
{
    PrintLog("Prepare FBF list.....");
    m_FbfImages.clear();
    for (const auto& image : m_TimDescriptor.GetImageList()) {
        // This runs for disabled images too, and the last match wins. Initilizeparameter later
        // makes QsmImagePath from this setting.
        if (image->GetImageId().find("QSMI") != std::string::npos)
            m_BlfSettings.EnginePath1 = image->GetImageFilePath();
        if (image->GetImageEnable())
            m_FbfImages.push_back(std::make_unique<CImageDescription>(*image));
    }
    PrintLog("Prepare FBF list return.....");
    return true;
}

namespace {

// Visits every image list of the run with its kind of input.
template <typename Visit>
void ForEachRunImage(const CImagePreparer& engine, Visit visit)
{
    // Paths are passed on as they stand, and one file may come up several times or a path may be
    // empty, so the visitor has to deal with both.
    for (const ImageList* list : {&engine.m_TimDescriptor.GetImageList(),
                                  &engine.m_BlfParser.GetTimDescriptor().GetImageList(), &engine.m_DtimImages})
        for (const auto& image : *list)
            visit(image->GetImageFilePath());
    for (const auto& emmc : engine.GetEmmcImageLists())
        for (const auto& image : emmc->Images)
            visit(image->GetImageFilePath());
    for (const auto& nand : engine.GetNandImageLists())
        for (const auto& id : nand->NandIds)
            for (const auto& image : id->Images)
                visit(image->GetImageFilePath());
}

}  // namespace

// Collects the paths in a fixed order and drops empty ones and repeats. Repeats are found by
// comparing text, so two spellings of one file both stay in the list.
std::vector<std::string> CImagePreparer::RunInputs() const
{
    std::vector<std::string> inputs;
    const auto add = [&inputs](const std::string& path) {
        if (!path.empty() && std::find(inputs.begin(), inputs.end(), path) == inputs.end())
            inputs.push_back(path);
    };
    add(m_UserBlfPath);
    add(m_BlfPath);
    for (const std::string& input : m_RunInputFiles)
        add(input);
    ForEachRunImage(*this, add);
    return inputs;
}

// Returns a phrase for the error message that names the first input inside path, or an empty
// string when there is none. The BLF is looked at first, then the input files, then the images.
std::string CImagePreparer::RunInputWithin(const std::string& path) const
{
    const auto quoted = [](const char* what, const std::string& input) { return std::string(what) + " \"" + input + "\""; };
    for (const std::string* blf : {&m_UserBlfPath, &m_BlfPath})
        if (PathHolds(path, *blf))
            return quoted("the BLF", *blf);
    for (const std::string& input : m_RunInputFiles)
        if (PathHolds(path, input))
            return quoted("the input file", input);
    std::string found;
    ForEachRunImage(*this, [&](const std::string& image) {
        // The visit cannot be stopped early, so the test on found keeps the first match from being
        // replaced.
        if (found.empty() && PathHolds(path, image))
            found = quoted("the image", image);
    });
    return found;
}

// Returning means the folder may be emptied; each reason against it throws with the folder and
// what it holds.
void CImagePreparer::CheckOutputFolderSparesRun(const std::string& folder) const
{
    const auto refuse = [&](const std::string& what) {
        ThrowZmrbhd("Refusing to empty the output folder \"%s\": it is or holds %s.", folder.c_str(), what.c_str());
    };
    // A path that cannot be resolved does not even hold itself. The tests below would then find
    // nothing inside it and let it through, so it is refused here.
    if (!PathHolds(folder, folder))
        ThrowZmrbhd("Refusing to empty the output folder \"%s\": it cannot be resolved.", folder.c_str());

    // What this run reads: deleting it would lose the user's board.
    const std::string input = RunInputWithin(folder);
    if (!input.empty())
        refuse(input);

    // The program folder, this run's work folders and every other run's:
    // neither the folder nor anything in it or around it.
    if (PathHolds(folder, m_ExeFolder))
        refuse("the program folder \"" + m_ExeFolder + "\"");
    std::vector<std::string> workFolders = {m_TempFolder, m_AbsBlfTempFolder, m_TempSplitFolder};
    std::error_code error;
    // The error code keeps a program folder that cannot be opened from throwing here: the loop
    // then has no entries and only the three folders named above are checked.
    for (const auto& item : std::filesystem::directory_iterator(m_ExeFolder, error)) {
        const std::string name = item.path().filename().string();
        if (name == "temp" || name.rfind("run-", 0) == 0)
            workFolders.push_back(item.path().string());
    }
    // Two paths that hold each other are the same folder, so this leaves out the run's own
    // m_WorkFolder, where an output folder may lie. If that is "run-1", then "run-1/out" passes
    // this entry, while "run-2/out" is refused because of "run-2".
    for (const std::string& work : workFolders)
        if (!(PathHolds(work, m_WorkFolder) && PathHolds(m_WorkFolder, work)) &&
            (PathHolds(folder, work) || PathHolds(work, folder)))
            refuse("a work folder \"" + work + "\"");
}

// Allows only a folder strictly below m_WorkFolder or m_ExeFolder, then asks
// CheckOutputFolderSparesRun whether it touches anything the run needs. It changes nothing on
// disk.
void CImagePreparer::CheckFbfOutputFolder(const std::string& folder) const
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Links and ".." are resolved before comparing, even when the last parts do not exist yet, so
    // a path cannot leave the work area by way of "..".
    const fs::path target = fs::weakly_canonical(fs::absolute(folder), error);
    bool inside = false;
    if (!error && !folder.empty()) {
        for (const std::string* area : {&m_WorkFolder, &m_ExeFolder}) {
            if (area->empty())
                continue;
            const fs::path base = fs::weakly_canonical(fs::absolute(*area), error);
            if (error)
                continue;
            // Compares whole path components, not characters: for the base "/w/run" the target
            // "/w/run/fbf" is inside and "/w/run2" is not. The base itself is turned down by the
            // second test.
            auto mismatch = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
            if (mismatch.first == base.end() && target != base)
                inside = true;
        }
    }
    const char* home = std::getenv("HOME");
    // The root and the home folder are refused even when they lie inside one of the areas.
    if (!inside || target == fs::path("/") || (home != nullptr && target == fs::weakly_canonical(home, error)))
        ThrowZmrbhd("Refusing to empty the FBF output folder \"%s\": it is not a folder of the work area.",
                    folder.c_str());
    CheckOutputFolderSparesRun(folder);
}

// The check has to come before the delete, as it is the only guard against emptying a folder that
// holds the user's files.
void CImagePreparer::ResetFbfOutputFolder(const std::string& folder) const
{
    CheckFbfOutputFolder(folder);
    if (!DeleteTempFolder(folder))
        ThrowZmrbhd("Delete temp files failed in folder \"%s\".", folder.c_str());
    if (!CreateFolder(folder))
        ThrowZmrbhd("Create temp folder \"%s\" failed.", folder.c_str());
}

std::string CImagePreparer::FbfFolder(const std::string& folder) const
{
    return folder.empty() ? m_TempFolder : folder;
}

void CImagePreparer::PrintFlashCommands() const
{
    PrintLog("EraseAll is %d\n", static_cast<int>(m_BlfSettings.Erase_All_Flash));
    PrintLog("ResetBBT is %d\n", m_BlfSettings.Reset_BBT ? 1 : 0);
    PrintLog("NandID is 0x%x\n", FbfFlashNandId());
}

// Only a folder named by the caller is emptied. With an empty name the files go to m_TempFolder,
// which already holds this run's container and must be kept.
bool CImagePreparer::CreateFBFBin(const std::string& folder)
{
    if (!folder.empty())
        ResetFbfOutputFolder(folder);
    const bool made = CreateFbfSets(folder);
    // Each FBF file written through WriteOneFbf or CreateCommandOnlyFbf moves m_NextFbfNumber on
    // by one, so after the sets are made it serves as the file count.
    m_NtimFbfFileCount = m_NextFbfNumber;
    return made;
}

// Chooses how the images are spread over FBF sets. The cases are tried in order and the first that
// applies returns; with none of the multiple DDR or eMMC cases, all images go into a single set.
bool CImagePreparer::CreateFbfSets(const std::string& folder)
{
    if ((m_FlashType == 0 || m_FlashType == 4) && m_MultipleVendorDdr)
        return CreateFBFBinWithDdrFlashMcpMap(folder);
    PrintFlashCommands();

    // These modes write no images, so one file with the flash commands is enough.
    if (m_BlfSettings.ProductionMode > 3 || m_EraseAllFlash == 2) {
        CreateCommandOnlyFbf(folder);
        return true;
    }
    if (m_FlashType == 1) {
        auto& images = m_TimDescriptor.GetImageList();
        // Removes the first OBM2 from the TIM descriptor's own list, not from a copy, so it is
        // gone for every later step as well.
        auto obm2 = std::find_if(images.begin(), images.end(),
                                 [](const auto& image) { return image->GetImageId() == "OBM2"; });
        if (obm2 != images.end())
            images.erase(obm2);
        // Checked before any set is made, so an overlap stops the run with no FBF file written.
        if (!CheckImageOverlapwithMultipleDDRandEMMC())
            ThrowZmrbhd("%s", "CheckImageOverlapwithMultipleDDRandEMMC failed");
        auto step = [](bool done, const char* failure) {
            if (!done)
                PrintErrorLog("%s", failure);
            return done;
        };
        const char* staticFailed = "CreateFBFBinWithStaticImages failed.\n";
        const char* emmcFailed = "CreateFBFBinWithMultipleEMMCSize failed.\n";
        // The operators stop at the first step that fails, so later sets are not made after an
        // error. In each of the three branches exactly one call gets true as its first argument.
        if (m_MultipleVendorDdr && m_MultipleEmmcSize)
            return step(CreateFBFBinWithStaticImages(true, folder), staticFailed) &&
                   step(CreateFBFBinWithMultipleEMMCSize(false, folder), emmcFailed) &&
                   step(CreateFBFBinWithMultipleVendorDDR(false, folder), "CreateFBFBinWithMultipleVendorDDR failed.\n");
        if (m_MultipleVendorDdr)
            return CreateFBFBinWithStaticImages(true, folder) && CreateFBFBinWithMultipleVendorDDR(false, folder);
        if (m_MultipleEmmcSize)
            return step(CreateFBFBinWithStaticImages(false, folder), staticFailed) &&
                   step(CreateFBFBinWithMultipleEMMCSize(true, folder), emmcFailed);
    }
    // Runs before CreateSingleFbfSet copies the list, so that the copies carry the paths and sizes
    // of the compressed files.
    if (m_PlatformType == 15 && !CompressSpecLzmaImage(m_TimDescriptor.GetImageList())) {
        PrintErrorLog("CompressSpecLzmaImage failed.\n");
        return false;
    }
    CreateSingleFbfSet(folder);
    return true;
}

// Builds the file from an empty image list, so only the erase areas and flash settings go in. A
// failed build throws, while false means that nothing was laid out and no file was written.
bool CImagePreparer::WriteCommandOnlyFbf(const std::string& path, FbfImageSet& set)
{
    CFBF_File fbf(m_BlfPath, 2, 0, false);
    fbf.SetContainer(*m_BinFileWriter);
    FlasherBinaryList sources;
    PrintLog("parsing  Blf File ....");
    const ImageList none;
    if (!fbf.BuildFlashDevices(sources, none, m_EraseOnlyAreas, m_BlfSettings.Erase_All_Flash,
                               m_BlfSettings.Reset_BBT ? 1 : 0, FbfFlashNandId(),
                               m_BlfSettings.ProductionMode))
        PrintAndThrow("There is a error when generate FBF file");
    if (fbf.createVirtualFBF(&sources, 0) == 0)
        return false;
    PrintLog("strFBFname is %s\n", path.c_str());
    fbf.DumpToFbfFile(path, "DFBF", TakeFbfSlot());
    set.Files.push_back({path, "DFBF"});
    return true;
}

// The name is made with -1, the number WriteOneFbf also uses for a lone file. When nothing was
// written, neither the counter nor the list of sets changes.
void CImagePreparer::CreateCommandOnlyFbf(const std::string& folder)
{
    auto set = std::make_unique<FbfImageSet>();
    if (!WriteCommandOnlyFbf(FbfFolder(folder) + "/" + fbfnames::FbfFileName("", -1), *set))
        return;
    ++m_NextFbfNumber;
    m_VendorDdrImageSets.push_back(std::move(set));
}

// A split size of 0x10000000 with a reserve of 0x300000 leaves 0xFD00000. A size not above the
// reserve is used whole, since the subtraction would wrap. The result is always more than one
// sector, so callers can subtract kFbfSector from it.
uint64_t CImagePreparer::FbfRoom(uint64_t reserve) const
{
    const uint64_t size = m_BlfSettings.Max_FBF_Split_Size;
    const uint64_t room = size > reserve ? size - reserve : size;
    if (room <= kFbfSector)
        ThrowZmrbhd("Max_FBF_Split_Size 0x%X leaves no room for images in an FBF file", m_BlfSettings.Max_FBF_Split_Size);
    return room;
}

// Replaces each image larger than limit by the pieces PreSplitImage makes of it; the other images
// stay in the list.
void CImagePreparer::PreSplitLargeImages(ImageList& list, uint64_t limit, bool enabledOnly, bool anyTim)
{
    // The originals are removed only after the loop, as erasing inside it would shift the indexes.
    // The pointers stay valid while the list grows, because the list holds owning pointers and the
    // images themselves do not move.
    std::vector<const CImageDescription*> cut;
    for (size_t i = 0; i < list.size(); ++i) {
        CImageDescription& image = *list[i];
        if (enabledOnly && !image.GetImageEnable())
            continue;
        const uint64_t size = image.GetImageFileSize();
        const std::string& id = image.GetImageId();
        // With anyTim an id such as "DTIM" takes its file size too; otherwise only the exact id
        // "TIMH" does.
        if (anyTim ? id.find("TIM") != std::string::npos : id == "TIMH")
            image.SetImageSize(static_cast<uint32_t>(size));
        if (size > limit) {
            PreSplitImage(limit, list, image);
            cut.push_back(&image);
        }
    }
    for (const CImageDescription* image : cut)
        list.erase(std::find_if(list.begin(), list.end(), [image](const auto& entry) { return entry.get() == image; }));
}

// Works on copies of the enabled images, so splitting and marking them leaves the TIM descriptor's
// list whole. Only the size of TIMH is set on the original.
void CImagePreparer::CreateSingleFbfSet(const std::string& folder)
{
    auto set = std::make_unique<FbfImageSet>();
    const uint64_t room = FbfRoom(m_FlashType == 1 ? 0x1E00000 : 0x300000);
    ImageList list;
    for (const auto& image : m_TimDescriptor.GetImageList()) {
        if (!image->GetImageEnable())
            continue;
        // The BLF's own TIMH entry keeps the size of the TIM file it names.
        if (image->GetImageId() == "TIMH")
            image->SetImageSize(static_cast<uint32_t>(GetFileSizeByStat(image->GetImageFilePath())));
        list.push_back(std::make_unique<CImageDescription>(*image));
    }
    // One sector less than the room, because WriteFbfGroups starts each file at 4096 bytes. With a
    // room of 0x100000 the limit is 0xFF000, and a piece of that size fills the file exactly.
    PreSplitLargeImages(list, room - kFbfSector, true, false);
    // The DTIM files go first, as they are (never cut).
    ImageList dtims;
    for (const auto& image : m_DtimImages)
        dtims.push_back(std::make_unique<CImageDescription>(*image));
    // The later sort goes by type and address, so this place in front decides only between images
    // that compare equal.
    list.insert(list.begin(), std::make_move_iterator(dtims.begin()), std::make_move_iterator(dtims.end()));
    WriteSetWithCommands(list, room, *set, {}, folder);
    m_VendorDdrImageSets.push_back(std::move(set));
    PrintLog("Complete to Create FBF Bin");
    fflush(stdout);
}

// The order matters: images are written to disk before they are read, and the list is sorted
// before AppendAllOBMToNtim looks for the TIM. That step marks the images it joins to the TIM, and
// WriteFbfGroups must see the marks to leave them out.
void CImagePreparer::WriteSetWithCommands(ImageList& list, uint64_t room, FbfImageSet& set, const std::string& prefix,
                                          const std::string& folder)
{
    ExtractContainerImages(list);
    std::string message;
    if (!CTimLib::CheckImageOverlap(list, message))
        ThrowZmrbhd("%s", message.c_str());
    SortFbfImages(list);
    if (m_TimEnabled && !AppendAllOBMToNtim(list))
        ThrowZmrbhd("%s", "AppendAllOBMToNtim failed");
    WriteFbfGroups(list, room, true, m_NextFbfNumber, set, prefix, folder);
}

// Adds the pieces of one image to list and leaves the image itself for PreSplitLargeImages to
// remove. In trusted mode an image that belongs to a TIM is never cut, and a failed split throws.
void CImagePreparer::PreSplitImage(uint64_t limit, ImageList& list, const CImageDescription& image)
{
    if (m_Trusted && image.GetTimIncluded() != 0) {
        char text[1024];
        snprintf(text, sizeof text,
                 "Error:File %s is included in TIM %d in trusted mode\xEF\xBC\x8C"
                 "can't be splited to two FBF files.",
                 image.GetImageFilePath().c_str(), static_cast<int>(image.GetTimIncluded()));
        PrintAndThrow(text);
    }
    const bool sparse = image.GetImageFileType().find("SPARSE") != std::string::npos;
    // Page+spare images are converted from files of their own; every other
    // piece is copied into its FBF file straight from the image.
    const bool pieceFiles = image.GetImageFileType() == "YAFFS";
    const bool done = sparse ? SplitSparseImage(limit, list, image, pieceFiles)
                             : SplitSingleImage(limit, list, image, pieceFiles);
    if (!done) {
        const std::string text = std::string(sparse ? "Error: SplitSparseImage " : "Error: SplitSingleImage ") +
                                 image.GetImageFilePath() + " file failed";
        PrintLog("%s", text.c_str());
        ThrowZmrbhd("%s", text.c_str());
    }
}

// Fills files in list order until the next image would pass room. With a room of 20480 and images
// of 8192, 4096 and 8192 bytes, the count goes from 4096 to 12288, 16384 and 24576. The third
// image is taken back, the first two are written, and the third starts the next file at 4096.
void CImagePreparer::WriteFbfGroups(const ImageList& list, uint64_t room, bool withCommands, int32_t& number,
                                    FbfImageSet& set, const std::string& prefix, const std::string& folder)
{
    std::vector<size_t> group;  // indexes into list
    uint64_t used = kFbfSector;
    size_t i = 0;
    while (i < list.size()) {
        const CImageDescription& x = *list[i];
        // The bytes of a concatenated image are already in the TIM file, so a file of its own
        // would write them twice.
        if (!x.GetImageEnable() || x.IsConcatenatedWithTim()) {
            ++i;
            continue;
        }
        // A piece counts with its own size, not with that of the whole image file it is cut from.
        used += RoundToSector(x.GetPiece() ? x.GetPiece()->Size() : GetFileLength(x.GetImageFilePath()));
        group.push_back(i);
        if (used <= room) {
            ++i;
            continue;
        }
        // The group is full: take x back (in trusted mode every image of
        // x's TIM, which the order keeps together at the group's end).
        size_t restart = i;
        if (m_Trusted && x.GetTimIncluded() != 0) {
            const uint32_t type = x.GetTimIncluded();
            // Goes back to the first image of this type, and restart follows it so that the next
            // file begins there. If the group becomes empty, the whole TIM does not fit one file;
            // trying again would never end, so it throws.
            while (!group.empty() && list[group.back()]->GetTimIncluded() == type) {
                restart = group.back();
                group.pop_back();
            }
            if (group.empty())
                PrintAndThrow(
                    "Error: total size of  these images which have the same TimIncludedType larger than fbf file size");
        } else {
            group.pop_back();
            if (group.empty())
                PrintAndThrow("Error: image " + x.GetImageFilePath() + " is larger than fbf file size");
        }
        WriteOneFbf(list, group, false, withCommands, number, set, prefix, folder);
        group.clear();
        used = kFbfSector;
        i = restart;
    }
    // Written even when the group is empty, since the last file is the one that carries the flash
    // commands.
    WriteOneFbf(list, group, true, withCommands, number, set, prefix, folder);
}

// Builds one FBF file from the images at the given indexes and adds it to set. The number is the
// caller's own counter and goes up by one for each file, so names stay distinct across groups.
void CImagePreparer::WriteOneFbf(const ImageList& list, const std::vector<size_t>& group, bool final,
                                 bool withCommands, int32_t& number, FbfImageSet& set, const std::string& prefix,
                                 const std::string& folder)
{
    ImageList images;
    for (size_t index : group)
        images.push_back(std::make_unique<CImageDescription>(*list[index]));
    CFBF_File fbf(m_BlfPath, 2, 0, false);
    fbf.SetContainer(*m_BinFileWriter);
    FlasherBinaryList sources;
    // Commands go only into the last file of a list, so the erase settings are not repeated in
    // every file.
    const bool commands = final && withCommands;
    static const std::vector<std::unique_ptr<EraseOnlyArea>> kNoAreas;
    if (final)
        PrintLog("parsing  Blf File ....");
    bool built;
    // This platform has a builder of its own, which gets the erase-only areas with file number 0
    // instead of with the last file.
    if (m_PlatformType == 1)
        built = fbf.BuildOrmondxFlashDevices(sources, images, number == 0 ? m_EraseOnlyAreas : kNoAreas);
    else if (commands)
        built = fbf.BuildFlashDevices(sources, images, m_EraseOnlyAreas, m_BlfSettings.Erase_All_Flash,
                                      m_BlfSettings.Reset_BBT ? 1 : 0, FbfFlashNandId(),
                                      m_BlfSettings.ProductionMode);
    else
        built = fbf.BuildFlashDevices(sources, images, kNoAreas, 0, 0, FbfFlashNandId(), 0);
    // An FBF that cannot be built would leave its images out of the
    // download: every file fails the run, not only the last one.
    if (!built)
        PrintAndThrow(final ? "There is a error when generate FBF file"
                            : "ERROR: invalid flash ini file, cannot create the FBF image file!");
    const uint32_t laidOut =
        m_PlatformType == 1 ? fbf.createOrmondxVirtualFBF(&sources, 0) : fbf.createVirtualFBF(&sources, 0);
    // Left out, the last file would take the flash commands and the
    // erase-only areas with it while the run reports success.
    if (laidOut == 0)
        PrintAndThrow(final ? "There is a error when generate FBF file"
                            : "ERROR: invalid flash ini file, cannot create the FBF image file!");
    std::string path;
    std::string name;
    // A last file that still has number 0 is the only one and gets the plain name. Once a file was
    // written before it, the number is above 0 and the name is numbered like the others.
    if (final && number <= 0) {
        path = FbfFolder(folder) + "/" + fbfnames::FbfFileName(prefix, -1);
        name = "DFBF";
    } else {
        const std::string text = FbfNumberText(number);
        path = FbfFolder(folder) + "/" + fbfnames::FbfFileName(prefix, number);
        name = text + "FBF";
    }
    set.Files.push_back({path, name});
    PrintLog("strFBFname is %s\n", path.c_str());
    // Every FBF file of a run has its own shared-range slot.
    fbf.DumpToFbfFile(path, name, TakeFbfSlot());
    ++number;
}

void CImagePreparer::ExtractContainerImages(const ImageList& list)
{
    // The TIM writers keep the files of the temp folder in BinFile.bin only;
    // the FBF writer reads image files from disk.
    for (const auto& image : list) {
        const std::string& path = image->GetImageFilePath();
        // An empty file on disk is no copy of an entry that has bytes.
        if (!image->GetImageEnable() || path.rfind(m_TempFolder + "/", 0) != 0 ||
            (IsFileExist(path) && GetFileSizeByStat(path) != 0) || !m_BinFileWriter->Exists(path))
            continue;
        if (!m_BinFileWriter->ExtractEntry(path))
            ThrowZmrbhd("Write %s out of BinFile.bin failed", path.c_str());
    }
}

// Marks the images that share the TIM's flash block and has them appended to the TIM file. Flash
// families other than NAND and SPI-NOR need none of this and return true at once.
bool CImagePreparer::AppendAllOBMToNtim(ImageList& list)
{
    const std::string& family = m_BlfSettings.Flash_Family;
    if (family.find("NAND") == std::string::npos && family != "SPI-NOR")
        return true;
    if (list.empty()) {
        PrintErrorLog("Image list is empty.\n");
        return false;
    }
    if (!m_TimEnabled)
        return true;
    uint64_t timAddress = 0;
    std::string timPath;
    std::vector<CImageDescription*> obms;
    // One pass finds the TIM and tests the others against its address, so the TIM must come before
    // them. The sort in WriteSetWithCommands puts type 1 first, lowest address in front.
    for (const auto& image : list) {
        std::string address = image->GetFlashEntryAddress();
        if (image->GetImageId().find("TIMH") != std::string::npos && image->GetTimIncluded() == 1) {
            timAddress = StringToUInt64(address);
            timPath = image->GetImageFilePath();
        }
        if (image->GetTimIncluded() == 1 && image->GetImageEnable() &&
            static_cast<int32_t>(image->GetPartitionNumber()) == m_DkbTimPartition) {
            const uint32_t a = CTimLib::ParseNumber(image->GetFlashEntryAddress());
            // With the TIM at 0 and a block size of 0x20000, an image at 0x8000 is taken and one
            // at 0x20000 is not. The first test leaves out the TIM itself and keeps the unsigned
            // subtraction from wrapping.
            if (timAddress < a && a - timAddress < m_BlfSettings.Flash_Block_Size) {
                image->SetConcatenatedWithTim(true);
                obms.push_back(image.get());
            }
        }
    }
    if (!ConcatenateTIMWithImg(timPath, timAddress, m_DkbTimPartition, obms)) {
        PrintErrorLog("ConcatenateTIMWithImg failed\n");
        return false;
    }
    return true;
}

// Makes the TIM file an exact picture of the flash from timAddress on: each image lands at its own
// offset, with 0xFF bytes in the gaps. No images means success with the file untouched. A failure
// part way leaves the file partly extended.
bool CImagePreparer::ConcatenateTIMWithImg(const std::string& timPath, uint64_t timAddress, int32_t partition,
                                           std::vector<CImageDescription*> images)
{
    if (images.empty())
        return true;
    // A TIM the TIM writer keeps in BinFile.bin is written out afresh: the
    // images follow the TIM as it was built (also when this runs again for
    // another image set), and the FBF writer reads the file.
    if (timPath.rfind(m_TempFolder + "/", 0) == 0 && m_BinFileWriter->Exists(timPath) &&
        !m_BinFileWriter->ExtractEntry(timPath)) {
        PrintErrorLog("Open TIM file  %s failed when padding \n", timPath.c_str());
        return false;
    }
    // Append mode, so each write lands behind the TIM and the images added before it.
    binfile::UniqueFile tim(fopen(timPath.c_str(), "ab"));
    if (!tim) {
        PrintErrorLog("Open TIM file  %s failed when padding \n", timPath.c_str());
        return false;
    }
    ComparePartitionOrder order(partition);
    // The file can only grow, so an image that belongs before data already written is refused by
    // the offset test below.
    std::stable_sort(images.begin(), images.end(),
                     [&order](const CImageDescription* a, const CImageDescription* b) { return order(*a, *b); });
    std::vector<uint8_t> buffer(kCopyChunk);
    for (const CImageDescription* image : images) {
        // The size is read from disk, so buffered bytes must be flushed first. Otherwise the size
        // would be too small and the padding too long.
        fflush(tim.get());
        const uint64_t timSize = GetFileSizeByStat(timPath);
        std::string text = image->GetFlashEntryAddress();
        const uint64_t address = StringToUInt64(text);
        // The first test guards the subtraction in the second. With the TIM at 0 and 0x3000 bytes
        // long, an image at 0x8000 gets 0x5000 bytes of padding, one at 0x3000 gets none, and one
        // at 0x2000 overlaps and fails.
        if (address < timAddress || address - timAddress < timSize) {
            PrintErrorLog("DTIM file  %s size is larger image offset, it is invalid \n", timPath.c_str());
            return false;
        }
        uint64_t padding = address - timAddress - timSize;
        // Refilled for each image, because the copy loop below leaves image data in the same
        // buffer.
        std::fill(buffer.begin(), buffer.end(), 0xFF);
        while (padding > 0) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(padding, buffer.size()));
            if (fwrite(buffer.data(), 1, part, tim.get()) != part) {
                PrintErrorLog("Write TIM file %s failed when padding\n", timPath.c_str());
                return false;
            }
            padding -= part;
        }
        CImageReader source;
        // Passing the piece lets a split image add only its own part of the source file.
        if (!source.Open(image->GetImageFilePath(), image->GetPiece())) {
            PrintErrorLog("Error: Can't open  %s file!\n", image->GetImageFilePath().c_str());
            return false;
        }
        for (uint64_t done = 0; done < source.Size();) {
            const size_t got = static_cast<size_t>(std::min<uint64_t>(buffer.size(), source.Size() - done));
            if (!source.ReadAt(done, buffer.data(), got)) {
                PrintErrorLog("Read file failed.%s\n", image->GetImageFilePath().c_str());
                return false;
            }
            if (fwrite(buffer.data(), 1, got, tim.get()) != got) {
                PrintErrorLog("Write TIM file %s failed when padding\n", timPath.c_str());
                return false;
            }
            done += got;
        }
    }
    // Writes are buffered, so an error such as a full disk may show only here.
    if (fflush(tim.get()) != 0) {
        PrintErrorLog("Write TIM file %s failed when padding\n", timPath.c_str());
        return false;
    }
    return true;
}

// Compresses images of the listed types into m_AbsBlfTempFolder and points their entries at the
// results. The source files are left alone. An error stops at that image, and the entries before
// it already name their compressed files.
bool CImagePreparer::CompressSpecLzmaImage(ImageList& list)
{
    static const char* const kTypes[] = {"YAFFS_LZMA", "UBIFS_LZMA", "JFFS2_LZMA", "RAW_LZMA"};
    std::set<std::string> written;
    for (auto& image : list) {
        const std::string& type = image->GetImageFileType();
        if (std::none_of(std::begin(kTypes), std::end(kTypes), [&type](const char* t) { return type == t; }))
            continue;
        const std::string source = image->GetImageFilePath();
        // Two images of one file name in different folders get their own
        // compressed files.
        std::string name = FileNameOf(source) + ".lzma";
        // For "/a/fs.img" and "/b/fs.img" the names are "fs.img.lzma" and "1_fs.img.lzma". The set
        // covers only this call, so files from an earlier call do not count as taken.
        for (int n = 1; written.count(name) != 0; ++n)
            name = std::to_string(n) + "_" + FileNameOf(source) + ".lzma";
        written.insert(name);
        const std::string out = m_AbsBlfTempFolder + "/" + name;
        if (!LzmaCompressFile(source, out)) {
            PrintErrorLog("Compress file failed:%s\n", source.c_str());
            return false;
        }
        image->SetImageFilePath(out);
        // The size must follow the new path, as the old one describes the uncompressed file.
        image->SetImageSize(GetFileLength(out));
    }
    return true;
}
