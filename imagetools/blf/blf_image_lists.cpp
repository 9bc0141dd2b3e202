// [Image_List], the eMMC and NAND image lists and [EraseOnly_Option].
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/blf/blf_reader_lines.h"

using blfreader::Contains;
using blfreader::PrintLine;

namespace {

// Given to Lookup as the default, so that a key absent from the BLF can be told apart from one
// that is present. The text also travels on as an ordinary value where no test follows, for
// example as an image path.
constexpr const char* kNotAvailable = "NOT AVAILABLE";
// Default for addresses that the BLF does not give. Address32Text keeps the low 32 bits, so there
// it turns into "0xFFFFFFFF".
constexpr const char* kAllOnes40 = "0xFFFFFFFFFF";

// BLF keys carry the entry number in front: Key(3, "Path") gives "3_Image_Path".
std::string Key(int n, const char* field)
{
    return std::to_string(n) + "_Image_" + field;
}

// A count from the BLF decides how many entries are read: a typo such as
// 0x7FFFFFFF (or 0xFFFFFFFF, which would read as a negative count) must end
// in a message, not in hours of lookups, an exhausted memory or an empty
// list taken for a full one.
int32_t CheckedCount(uint32_t value, const char* name, const std::string& file)
{
    // The comparison is made on the unsigned value, before the cast. 0xFFFFFFFF is therefore
    // rejected here as too large instead of passing as -1; a count equal to the cap is accepted.
    if (value > static_cast<uint32_t>(CBlfParser::kMaxBlfCount)) {
        PrintErrorLog("Error: %s of %u in %s is more than %d\n", name, value, file.c_str(), CBlfParser::kMaxBlfCount);
        ThrowZmrbhd("Too many entries in BLF: %s is %u, at most %d", name, value, CBlfParser::kMaxBlfCount);
    }
    return static_cast<int32_t>(value);
}

// Nested lists multiply their counts; their total has a cap of its own.
void CheckTotal(uint64_t total, const char* what, const std::string& file, const char* unit = "images")
{
    // The cast gives the argument the type that %llu expects, whatever type the constant itself
    // has.
    constexpr auto cap = static_cast<unsigned long long>(CBlfParser::kMaxNestedImages);
    if (total > CBlfParser::kMaxNestedImages) {
        PrintErrorLog("Error: %s of %s hold more than %llu %s\n", what, file.c_str(), cap, unit);
        ThrowZmrbhd("Too many entries in BLF: %s hold more than %llu %s", what, cap, unit);
    }
}

// Brings an address to the one spelling "0x%08X". "0x1000" gives "0x00001000", a wider value loses
// its upper bits, and an empty or unreadable text gives "0x00000000".
std::string Address32Text(const std::string& text)
{
    return CTimLib::ToHex32String(CTimLib::ParseNumber(text));
}

// Only a text with a hex prefix sets a numeric erase size: "0x1000" is stored as "0x00001000" and
// 4096. Other text, such as a word or an empty value, is kept exactly as written and the number
// becomes 0, so readers of the number must expect 0 beside a non-empty text.
void ApplyEraseSize(CImageDescription& image, const std::string& text)
{
    if (Contains(text, "0x") || Contains(text, "0X")) {
        const uint32_t size = CTimLib::ParseNumber(text);
        image.SetEraseSizeText(CTimLib::ToHex32String(size));
        image.SetImageEraseSize(size);
    } else {
        image.SetEraseSizeText(text);
        image.SetImageEraseSize(0);
    }
}

// Keeps the text as written beside its number, so an empty text stays distinguishable from an
// explicit "0" although both give the number 0.
void ApplySizeToHash(CImageDescription& image, const std::string& text)
{
    image.SetImageSizeToHashText(text);
    image.SetImageSizeToHash(text.empty() ? 0 : CTimLib::ParseNumber(CTimLib::ToHex32String(CTimLib::ParseNumber(text))));
}

// Matches by substring, so an id that merely contains one of these tags counts too. ParseImageInfo
// uses the answer to keep a byte address for these images even when 40-bit flash addresses are in
// use.
bool IsAbsoluteTimAddressImage(const std::string& id)
{
    return Contains(id, "TIMH") || Contains(id, "OBMI") || Contains(id, "QSMI") || Contains(id, "TZII");
}

// Resolves image paths against one BLF path. The eMMC and NAND lists name
// the same files once per eMMC size or NAND id, and resolving a path walks
// the folders on disk, so each distinct path text is resolved once per list.
class ImagePathResolver {
public:
    explicit ImagePathResolver(const std::string& base) : m_base(base) {}

    // ConvertToAbsolutePath on `path` against the base.
    bool Resolve(std::string& path)
    {
        // The lookup key is the path as the BLF spells it, not the resolved path. Two spellings of
        // one file are therefore two entries, each resolved on its own.
        auto found = m_done.find(path);
        if (found == m_done.end()) {
            // The conversion works on a copy because it changes its argument, while the original
            // text is still needed as the map key.
            std::string resolved = path;
            const bool ok = ConvertToAbsolutePath(resolved, m_base, false);
            found = m_done.emplace(path, Result{ok, std::move(resolved)}).first;
        }
        // Failures are remembered as well, so a path that cannot be resolved is not tried again.
        // The caller's text is left untouched in that case.
        if (!found->second.ok)
            return false;
        path = found->second.path;
        return true;
    }

private:
    struct Result {
        bool ok;
        std::string path;
    };
    // Fixed for the life of the resolver. The remembered results hold for this base only, so
    // another base needs another resolver.
    std::string m_base;
    std::unordered_map<std::string, Result> m_done;
};

}  // namespace

// Tells a missing key from a present one before reading the number. A missing key returns the
// default without the cap check, so a default of 0xFFFFFFFF comes back as -1 and a loop from 1 up
// to the count does not run. The same value written in the BLF goes through CheckedCount and
// throws.
int32_t CBlfParser::LookupCount(const char* section, const std::string& key, uint32_t defaultValue, const char* name)
{
    if (Lookup(section, key, kNotAvailable) == kNotAvailable)
        return static_cast<int32_t>(defaultValue);
    return CheckedCount(LookupInt(section, key, defaultValue), name, m_blfPath);
}

// The 40-bit setting decides the width of every text made here: ten hex digits when it is 1,
// otherwise eight. The narrow form drops the bits above 32.
std::string CBlfParser::FlashAddressText(std::string text) const
{
    if (m_settings.FlashAddress40Bit == 1)
        return ToHex40String(StringToUInt64(text));
    return Address32Text(text);
}

// Gives a TIM image that does not exist yet a path that can be written. The requested folder is
// preferred and the "temp" folder beside the program is the fallback. An existing file is returned
// with its contents untouched, and a missing one is created empty, so callers must use the
// returned path rather than the one they passed in.
std::string CBlfParser::PrepareTimOutputFile(const std::string& path)
{
    std::string chosen = path;
    const std::string folder = GetParentPath(path);
    if (!CheckWritePermission(folder, true)) {
        PrintLog("Dircetory have not written permission: %s.\n", folder.c_str());
        std::string name = path;
        StripFolder(name);
        chosen = GetExeDirectory() + "/temp/" + name;
    }
    // Tested after the folder has been chosen, so a file already present in the fallback folder
    // gets the same protection as one in the requested folder.
    if (IsFileExist(chosen)) {
        // A file the user protected is never made writable or removed.
        if (NoReadWriteAccess(chosen)) {
            PrintErrorLog("Error: TIM output file %s exists and is not writable\n", chosen.c_str());
            ThrowZmrbhd("TIM output file is not writable: %s", chosen.c_str());
        }
        return chosen;
    }
    // Created exclusively: a file that appears meanwhile is not truncated.
    const int fd = ::open(chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // A failed creation is only logged, and that includes a file that appeared after the check
    // above. The path is still returned and the caller goes on with it.
    if (fd < 0) {
        PrintLog("Open file \"%s\" failed!", chosen.c_str());
    } else {
        ::close(fd);
        // Only a file created by this call is noted; one that existed before returns earlier and
        // never reaches this line.
        m_timDescriptor.NoteCreatedTimFile(chosen);
    }
    return chosen;
}

// Fills the descriptor's image list from the numbered entries of [Image_List], then reads the eMMC
// and NAND lists if their section names occur. A relative path that cannot be resolved ends the
// parse with false, and the images added before it stay in the list. Counts over a cap and an
// unwritable TIM file throw instead of returning false.
bool CBlfParser::ParseImageInfo()
{
    m_timDescriptor.DiscardImages();
    PrintLine("begin to parsing image");
    // Without this key the count is -1: the loop below adds no image and the header field takes
    // the value 0xFFFFFFFF. The eMMC and NAND sections are still looked for afterwards.
    const auto numberOfImages =
        LookupCount("TIM_Configuration", "Number_of_Images", 0xFFFFFFFF, "Number_of_Images");
    m_timDescriptor.GetTimHeader().NumImages = static_cast<uint32_t>(numberOfImages);
    PrintLog("Number of images in blf file is %d\n", numberOfImages);
    // Relative image paths of a converted old-format BLF name files beside
    // the BLF the user gave, never beside the converted copy in the work
    // folder: the converted text carries no platform type of its own.
    ImagePathResolver resolver(m_originalBlfPath.empty() ? m_blfPath : m_originalBlfPath);

    // Entries are numbered from 1 in the BLF, and the count itself is the last number read.
    for (int n = 1; n <= numberOfImages; ++n) {
        // An entry without this key counts as enabled. Only the exact value 1 enables an image
        // further down, so 2 has the same effect as 0.
        const uint32_t enable = LookupInt("Image_List", Key(n, "Enable"), 1);
        uint32_t timIncluded = LookupInt("Image_List", Key(n, "Tim_Included"), 0);
        const std::string imageIdTag = Lookup("Image_List", Key(n, "Image_ID"), kNotAvailable);
        const std::string idName = Lookup("Image_List", Key(n, "ID_Name"), "");
        const std::string nextIdTag = Lookup("Image_List", Key(n, "Next_Image_ID"), kNotAvailable);
        std::string path = Lookup("Image_List", Key(n, "Path"), kNotAvailable);
        const std::string flashAddress = FlashAddressText(Lookup("Image_List", Key(n, "Flash_Entry_Address"), kAllOnes40));
        const std::string loadAddress = Address32Text(Lookup("Image_List", Key(n, "Load_Address"), kAllOnes40));
        const std::string type = Lookup("Image_List", Key(n, "Type"), kAllOnes40);
        const std::string eraseSize = Lookup("Image_List", Key(n, "Erase_Size"), "");
        const std::string sizeToHash = Lookup("Image_List", Key(n, "Image_Size_To_Hash_in_bytes"), "");
        const std::string hashAlgorithm = Lookup("Image_List", Key(n, "Hash_Algorithm_ID"), "");
        const std::string sizeToCrc = Lookup("Image_List", Key(n, "Size_To_CRC_in_bytes"), "");
        const uint32_t partition = LookupInt("Image_List", Key(n, "Partition_Number"), 0);
        // Platform type 1 overrides whatever the BLF says. It must happen before the TIM flags are
        // worked out below, because they depend on this value.
        if (m_platformType == 1)
            timIncluded = 1;

        // Runs for disabled entries too, so an unresolvable relative path stops the parse even if
        // its image is switched off. Empty and absolute paths skip the resolver and stay as
        // written.
        if (!path.empty() && IsRelativePath(path) && !resolver.Resolve(path))
            return false;

        // Becomes true only for an enabled entry whose file exists or can be produced later. This
        // result, not the BLF's own enable value, is what the image stores.
        bool usable = false;
        if (enable == 1) {
            if (IsFileExist(path)) {
                usable = true;
            } else if (Contains(idName, "TIMH")) {
                // A TIMH image may be missing on disk, since its file is an output. The path may
                // change here, which is why the description is built only afterwards.
                path = PrepareTimOutputFile(path);
                usable = true;
            } else {
                // A missing input file does not stop the parse. The image is still added to the
                // list, but disabled.
                PrintErrorLog("file %s is not exist\n", path.c_str());
                PrintLog("WARINING: file %s is not exist but enable in blf!!!!!!!!!!\n", path.c_str());
            }
        }

        auto image = std::make_unique<CImageDescription>();
        image->SetImageId(idName);
        image->SetImageIdTag(imageIdTag);
        image->SetNextImageIdTag(nextIdTag);
        image->SetFlashEntryAddress(flashAddress);
        const std::string blockAddress = GetBlockAddressText(flashAddress);
        image->SetFlashEntryBlockAddress(blockAddress);
        // Chooses the address form for the TIM. The byte address is taken when 40-bit addressing
        // is off, for partition 3 and for the TIM-like ids; the rest get the block address. With
        // 40-bit addressing on, an image "ABCD" in partition 1 gets the block address, while the
        // same image in partition 3 keeps its byte address.
        const bool byteAddress = m_settings.FlashAddress40Bit == 0 || partition == 3 ||
                                 IsAbsoluteTimAddressImage(image->GetImageId());
        image->SetTimFlashEntryAddress(byteAddress ? flashAddress : blockAddress);
        image->SetLoadAddress(loadAddress);
        image->SetImageSizeToCrc(sizeToCrc);
        image->SetImageFilePath(path);
        image->SetImageFileType(type);
        image->SetImageEnable(usable);
        image->SetPartitionNumber(partition);
        image->SetHashAlgorithmId(hashAlgorithm);
        ApplyEraseSize(*image, eraseSize);
        ApplySizeToHash(*image, sizeToHash);
        image->SetTimIncluded(timIncluded);

        // The id must equal "TIMH" here, while the file test above accepts any id name containing
        // it. An image such as "TIMH2" can thus have its output file prepared without setting a
        // partition flag.
        if (image->GetImageId() == "TIMH" && image->GetImageEnable()) {
            // For flash type 1 the partition and the Tim_Included value must match in pairs: 1
            // with partition 1, and 5 with partition 2. Partition 3 needs no particular value. The
            // flags are only ever set in this loop, so one matching image is enough.
            if (m_flashType == 1) {
                if (timIncluded == 1 && partition == 1)
                    m_timFlagPartition1 = true;
                else if (timIncluded == 5 && partition == 2)
                    m_timFlagPartition2 = true;
                else if (partition == 3)
                    m_timFlagPartition3 = true;
            } else if (timIncluded == 1) {
                // For other flash types the partition number plays no part, and this one flag
                // stands for the TIM wherever it lies.
                m_timFlagPartition1 = true;
            }
        }

        // Prints from the finished description rather than the local texts, so the log shows the
        // values after conversion, such as the enable state after the file check.
        if (m_printImageInfo) {
            const CImageDescription& d = *image;
            PrintLog("\n %d image info:\n", n);
            PrintLog("%d Image Enable is:          %d\n", n, d.GetImageEnable() ? 1 : 0);
            PrintLog("%d ImageID is:              %s\n", n, d.GetImageId().c_str());
            PrintLog("%d ImageID Tag is           %s\n", n, d.GetImageIdTag().c_str());
            PrintLog("%d NextImageID Tag is:     %s\n", n, d.GetNextImageIdTag().c_str());
            PrintLog("%d FlashEntryAddress is:     %s\n", n, d.GetFlashEntryAddress().c_str());
            PrintLog("%d LoadAddress is:           %s\n", n, d.GetLoadAddress().c_str());
            PrintLog("%d ImageSizeToCrc is:        %s\n", n, d.GetImageSizeToCrc().c_str());
            PrintLog("%d ImageFilePath is:         %s\n", n, d.GetImageFilePath().c_str());
            PrintLog("%d Imagefiletype is:         %s\n", n, d.GetImageFileType().c_str());
            PrintLog("%d HashAlgorithmId is:       %s\n", n, d.GetHashAlgorithmId().c_str());
            PrintLog("%d ImageEraseSize is:        0x%08x\n", n, d.GetImageEraseSize());
            PrintLog("%d ImgIncluedInTim is:       %d\n", n, d.GetTimIncluded());
            PrintLog("%d ImgSizetohash is:         0x%x\n", n, d.GetImageSizeToHash());
        }
        // Ownership passes to the descriptor's list and `image` is empty afterwards, so anything
        // that reads it has to come before this line.
        m_timDescriptor.GetImageList().push_back(std::move(image));
    }

    // The lists are read when their section name occurs anywhere in the
    // file, a comment included: the text the lookups read, not a second
    // read of a file that may have changed since.
    const std::string& text = GetCachedText(m_blfPath);
    // The flag records that the section name was found, not that it held entries. It is true even
    // when the lists come out empty.
    if (Contains(text, "EMMC_Images_list_Property")) {
        m_emmcListsPresent = true;
        ParseEmmcImageLists();
    }
    if (Contains(text, "Nand_Images_list_Property"))
        ParseNandImageLists();

    PrintLine("Complete to parsing image info in blf file");
    std::fflush(stdout);
    return true;
}

// Builds one list per eMMC size, each with the same number of images, because ImageID_num is read
// once for all sizes. Unlike in ParseImageInfo, a path that cannot be resolved does not end the
// parse.
bool CBlfParser::ParseEmmcImageLists()
{
    const char* section = "EMMC_Images_list_Property";
    // A BLF without this key is read as having one eMMC type. A missing ImageID_num gives -1
    // instead, which leaves each list with its size but no images.
    const int32_t types = LookupCount("Flash_Properties", "Number_of_EMMCTypes", 1, "Number_of_EMMCTypes");
    const int32_t images = LookupCount(section, "ImageID_num", 0xFFFFFFFF, "ImageID_num");
    // The signs are tested before the casts, because -1 turned into uint64_t would be a huge
    // number and exceed the cap. The product is formed in 64 bits, so it cannot overflow; 3 types
    // of 200 images count as 600.
    if (types > 0 && images > 0)
        CheckTotal(uint64_t(types) * uint64_t(images), "the eMMC image lists", m_blfPath);

    ImagePathResolver resolver(m_blfPath);
    for (int j = 1; j <= types; ++j) {
        auto list = std::make_unique<EmmcImageList>();
        list->EmmcSize = Lookup(section, std::to_string(j) + "_EMMC_Size", "");
        for (int k = 1; k <= images; ++k) {
            // Both numbers go into the key: type 2, image 3 and "Path" give
            // "2_EmmcType_3_Image_Path".
            auto key = [&](const char* field) {
                return std::to_string(j) + "_EmmcType_" + std::to_string(k) + "_Image_" + field;
            };
            const std::string idName = Lookup(section, key("ID_Name"), "");
            std::string path = Lookup(section, key("Path"), kNotAvailable);
            const std::string flashAddress = FlashAddressText(Lookup(section, key("Flash_Entry_Address"), kAllOnes40));
            const std::string loadAddress = Address32Text(Lookup(section, key("Load_Address"), kAllOnes40));
            const std::string eraseSize = Lookup(section, key("Erase_Size"), "");
            const std::string sizeToHash = Lookup(section, key("Image_Size_To_Hash_in_bytes"), "");
            std::string resolved = path;
            // On failure the path stays as the BLF wrote it and the image is added all the same.
            // Every path goes through the resolver here, with no test for empty or absolute ones
            // first.
            if (resolver.Resolve(resolved))
                path = resolved;
            else
                PrintLog("GetAbsPath failed:%s\n", path.c_str());

            auto image = std::make_unique<CImageDescription>();
            image->SetImageId(idName);
            image->SetFlashEntryAddress(flashAddress);
            const std::string blockAddress = GetBlockAddressText(flashAddress);
            image->SetFlashEntryBlockAddress(blockAddress);
            // Depends on the 40-bit setting alone; the exceptions for partition 3 and the TIM-like
            // ids in ParseImageInfo do not apply to these lists.
            image->SetTimFlashEntryAddress(m_settings.FlashAddress40Bit == 1 ? blockAddress : flashAddress);
            image->SetLoadAddress(loadAddress);
            image->SetImageFilePath(path);
            ApplyEraseSize(*image, eraseSize);
            ApplySizeToHash(*image, sizeToHash);
            list->Images.push_back(std::move(image));
        }
        m_emmcImageLists.push_back(std::move(list));
    }
    return true;
}

// Reads three nested levels: signatures, the NAND ids of each signature, and the images of each
// id. Each level has its own count key and a missing count means 0, so the totals are only known
// step by step and are checked as they grow.
bool CBlfParser::ParseNandImageLists()
{
    const char* section = "Nand_Images_list_Property";
    const int32_t signatures = LookupCount("Flash_Properties", "Nand_Signature_Number", 0, "Nand_Signature_Number");
    // Every id list is an object of its own, as every image is: the ids of
    // all signatures have the same cap as the images of all ids, so
    // signatures x ids cannot grow unchecked either.
    uint64_t total = 0;
    uint64_t totalIds = 0;
    ImagePathResolver resolver(m_blfPath);
    for (int i = 1; i <= signatures; ++i) {
        const std::string sign = std::to_string(i) + "_NandSign";
        // The list is stored first and then filled through a reference. The reference stays good
        // when the vector grows, because the vector moves the owning pointers and not the objects
        // they own.
        m_nandImageLists.push_back(std::make_unique<NandImageList>());
        NandImageList& list = *m_nandImageLists.back();
        list.NandSignValue = Lookup(section, std::to_string(i) + "_NandSign_Value", "");
        const int32_t ids =
            LookupCount(section, std::to_string(i) + "_NandSign_NandIdNumber", 0, "NandSign_NandIdNumber");
        if (ids > 0)
            totalIds += static_cast<uint64_t>(ids);
        // Checked before the loop, so the ids of a signature that would exceed the cap are never
        // created. The total runs on across signatures: 10 ids under the first and 20 under the
        // second are checked as 30.
        CheckTotal(totalIds, "the NAND id lists", m_blfPath, "ids");
        for (int j = 1; j <= ids; ++j) {
            // Serves both as the key of the id value and as the prefix of the image keys:
            // "1_NandSign_2_NandId" leads to "1_NandSign_2_NandId_3_Image_Path". The size key is
            // built from `sign` instead, as "1_NandSign_2_NandSize".
            const std::string id = sign + "_" + std::to_string(j) + "_NandId";
            list.NandIds.push_back(std::make_unique<NandIdImageList>());
            NandIdImageList& idList = *list.NandIds.back();
            idList.NandId = Lookup(section, id, "");
            idList.NandSize = Lookup(section, sign + "_" + std::to_string(j) + "_NandSize", "");
            const int32_t images = LookupCount(section, id + "_ImageNumber", 0, "NandId_ImageNumber");
            if (images > 0)
                total += static_cast<uint64_t>(images);
            // `total` is not reset between ids or signatures, so it limits the images of the whole
            // section.
            CheckTotal(total, "the NAND image lists", m_blfPath);
            for (int l = 1; l <= images; ++l) {
                auto key = [&](const char* field) { return id + "_" + std::to_string(l) + "_Image_" + field; };
                idList.Images.push_back(std::make_unique<CImageDescription>());
                CImageDescription& image = *idList.Images.back();
                image.SetImageId(Lookup(section, key("ID_Name"), ""));
                std::string path = Lookup(section, key("Path"), "");
                std::string resolved = path;
                if (resolver.Resolve(resolved))
                    path = resolved;
                else
                    PrintLog("GetAbsPath failed:%s\n", path.c_str());
                image.SetImageFilePath(path);
                // NAND addresses use the 32-bit form whatever the 40-bit setting says. The default
                // is an empty text, so a missing address becomes "0x00000000" here and not the
                // all-ones value used for the other lists.
                const std::string flashAddress = Address32Text(Lookup(section, key("Flash_Entry_Address"), ""));
                image.SetFlashEntryAddress(flashAddress);
                image.SetFlashEntryBlockAddress(GetBlockAddressText(flashAddress));
                // The TIM gets the byte address for every NAND image; the block address is kept
                // only in its own field.
                image.SetTimFlashEntryAddress(flashAddress);
                image.SetLoadAddress(Address32Text(Lookup(section, key("Load_Address"), "")));
                ApplyEraseSize(image, Lookup(section, key("Erase_Size"), ""));
                const std::string sizeToHash = Lookup(section, key("Image_Size_To_Hash_in_bytes"), "");
                image.SetImageSizeToHashText(sizeToHash);
                image.SetImageSizeToHash(sizeToHash.empty() ? 0 : ParseNumber(sizeToHash));
            }
        }
    }
    return true;
}

// Appends one record for each numbered area, disabled ones included, so users of the list have to
// look at Enable themselves. A missing total means no areas.
bool CBlfParser::ParseEraseOnlyArea()
{
    PrintLine("begin to parsing Erase Only Area\n");
    const int32_t areas = LookupCount("EraseOnly_Option", "Total_Eraseonly_Areas", 0, "Total_Eraseonly_Areas");
    for (int n = 1; n <= areas; ++n) {
        auto key = [n](const char* field) { return std::to_string(n) + "_" + field; };
        auto area = std::make_unique<EraseOnlyArea>();
        // A missing address is converted like any other text. With 32-bit addresses "NOT
        // AVAILABLE" is unreadable as a number and becomes "0x00000000", so the result no longer
        // shows that the key was absent.
        area->FlashStartAddress =
            FlashAddressText(Lookup("EraseOnly_Option", key("Eraseonly_Area_FlashStartAddress"), kNotAvailable));
        // The size stays exactly as written, without conversion to a number or a fixed width; a
        // missing one remains "NOT AVAILABLE".
        area->Size = Lookup("EraseOnly_Option", key("Eraseonly_Area_Size"), kNotAvailable);
        // A missing partition is stored as 0xFFFFFFFF, which keeps it apart from an explicit 0. In
        // ParseImageInfo a missing partition reads as 0.
        area->Partition = LookupInt("EraseOnly_Option", key("Eraseonly_Area_Partition"), 0xFFFFFFFF);
        area->Enable = LookupInt("EraseOnly_Option", key("Eraseonly_Area_Enable"), 1);
        m_eraseOnlyAreas.push_back(std::move(area));
    }
    return true;
}
