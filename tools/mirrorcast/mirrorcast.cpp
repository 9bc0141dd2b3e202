/*
 * Turns a BLF and the images it names into rom-copy output for offline programming. Run reads the
 * options, checks that the output replaces no input, runs the TIM builder, and only then parses
 * the BLF and measures the image files. DTIM images named by the image maps are added to the
 * parser's images, and the joined list goes to CFlashImageDumper, set up for the BLF's flash
 * family. The list holds bare pointers: the parser and a local vector own the images, so both must
 * outlive the dumper. A failing step logs and ends the run with status 1.
 */
#include "tools/mirrorcast/mirrorcast.h"

#include <sys/stat.h>

#include <cstdio>

#include "imagetools/base/entry_guard.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/image_description.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/unique_file.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/tim/tim_descriptor.h"
#include "imagetools/toolapi/blf_info_entries.h"
#include "imagetools/toolapi/tim_fbf_entries.h"
#include "tools/common/console.h"
#include "tools/mirrorcast/flash_image_dumper.h"

namespace {

constexpr const char* kReleaseDate = "2021-9-7";
constexpr const char* kReleaseVersion = "4.9.1.3";

// Joins a relative path to the current folder as text; "." and ".." parts are kept. An empty path
// comes back empty, so a missing value doesn't turn into the folder itself.
std::string AbsoluteFromCwd(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    std::string base = GetCurrentDir();
    // Drops the root folder's own slash: from "/", "out.bin" becomes "/out.bin" rather than
    // "//out.bin".
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/" + path;
}

// The folder part of a path read from a BLF, which may use either
// separator, with one "/" after it ("/" alone when there is none).
std::string FolderOf(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? "/" : path.substr(0, cut) + "/";
}

// The length of a readable regular file, or false.
bool ReadableFileLength(const std::string& path, uint64_t& length)
{
    const UniqueFile file(OpenRegularFile(path, "rb"));
    struct stat st {};
    // The null test comes first because fileno must not be given a null stream. On failure
    // `length` keeps the caller's value.
    if (!file || fstat(fileno(file.get()), &st) != 0)
        return false;
    length = static_cast<uint64_t>(st.st_size);
    return true;
}

// The reader leaves image sizes to the TIM builder; the writer lays images
// out by the sizes of their files, disabled images included.
void FillImageSizes(const std::vector<CImageDescription*>& images)
{
    for (CImageDescription* image : images) {
        uint64_t length = 0;
        // The size field takes 32 bits, so longer files are capped instead of wrapping: 5 GiB is
        // stored as 0xFFFFFFFF, not as 1 GiB. An image whose file can't be read keeps the size it
        // had, with no error here.
        if (ReadableFileLength(image->GetImageFilePath(), length))
            image->SetImageSize(length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length));
    }
}

}  // namespace

void CMirrorcast::PrintUsage()
{
    std::printf("Usage for NAND flash: Mirrorcast -b BlfFileName -o MirrorcastFileName\n");
    std::printf("Usage for eMMC flash: Mirrorcast -b BlfFileName -o MirrorcastFolerName -s "
                "EMMCFlashUserDataAreaSize\n");
    std::printf("Mirrorcast generate a big image for each eMMC partition,MirrorcastFoler used to store these "
                "images.\n");
}

bool CMirrorcast::ParseOptions(int argc, const char* const* argv)
{
    // The default case takes 's', the one letter of "bos" without a case of its own. The callback
    // accepts every value, so a false result comes from the scanner and not from a bad path or
    // size.
    return console::ScanOptions(argc, argv, "bos", "", [this](char letter, const char* value) {
        std::string text = value;
        switch (letter) {
        case 'b': m_blfPath = AbsoluteFromCwd(text); break;
        case 'o': m_outputPath = AbsoluteFromCwd(text); break;
        default: m_emmcSize = StringToUInt64(text); break;
        }
        return true;
    });
}

// Makes one image description for each image map entry and appends it to `images`, while `owned`
// keeps the object alive. With no packages it succeeds and adds nothing. On false, entries made so
// far stay in both vectors, so the caller must give up the list.
bool CMirrorcast::AppendImageMapDtims(std::vector<CImageDescription*>& images, CTimDescriptor& tim,
                                      uint32_t blfVersionFlag, std::vector<std::unique_ptr<CImageDescription>>& owned)
{
    auto& packages = tim.GetExtendedReservedData().Packages;
    if (packages.empty())
        return true;
    std::string folder = "/";
    const CImageDescription* timh = nullptr;
    // The first OBMI image decides the folder in which all DTIM files are looked up; without one
    // they are sought under "/".
    for (const CImageDescription* image : images) {
        if (image->GetImageId() == "OBMI") {
            folder = FolderOf(image->GetImageFilePath());
            break;
        }
    }
    for (const CImageDescription* image : images) {
        if (image->GetImageId() == "TIMH") {
            timh = image;
            break;
        }
    }

    for (const auto& package : packages) {
        // This type test is what makes the static_cast to CImageMaps below valid.
        if (package->GetErdType() != static_cast<int>(ErdPackageType::ImageMaps))
            continue;
        for (const auto& map : static_cast<CImageMaps&>(*package).GetMapList()) {
            std::vector<std::string>& values = map->GetFieldValues();
            auto image = std::make_unique<CImageDescription>();
            image->SetImageId(values[CImageMapInfo::kImageId]);

            // The flash address is kept as bytes and as a count of 512-byte blocks: 0x100000 gives
            // block 0x800. With a zero flag only the low 32 bits count; otherwise the full value
            // is divided first, so a 40-bit address still gives a block number that fits 32 bits.
            const uint64_t value = StringToUInt64(values[CImageMapInfo::kFlashAddressLo]);
            const std::string block = CTimLib::ToHex32String(static_cast<uint32_t>(
                (blfVersionFlag == 0 ? static_cast<uint32_t>(value) : value) / 512));
            const std::string address = blfVersionFlag == 0 ? CTimLib::ToHex32String(static_cast<uint32_t>(value))
                                                             : CTimLib::ToHex40String(value);
            image->SetFlashEntryAddress(address);
            image->SetFlashEntryBlockAddress(block);
            // The unit depends on the flag: a byte address when it is zero, a block number
            // otherwise.
            image->SetTimFlashEntryAddress(blfVersionFlag == 0 ? address : block);
            // `values` is a reference, so this rewrites the address text in the TIM descriptor's
            // own map entry.
            values[CImageMapInfo::kFlashAddressLo] = address;

            const uint32_t type = CTimLib::ParseNumber(values[CImageMapInfo::kImageType]);
            std::string name;
            uint32_t timIncluded = 0;
            // Types 0 to 2 pick a fixed name and are stored as 2 to 4; type 1 gives DTim.Recovery
            // and 3. Types from 10 are stored unchanged and numbered from 1, so 12 gives
            // DTim.CustType3. Types 3 to 9 have no file name and fail the run.
            if (type <= 2) {
                static const char* const kNames[] = {"DTim.Primary", "DTim.Recovery", "DTim.CP"};
                name = kNames[type];
                timIncluded = type + 2;
            } else if (type >= 10) {
                name = "DTim.CustType" + std::to_string(type - 9);
                timIncluded = type;
            } else {
                PrintErrorLog("Image map type %u of image %s names no DTIM file\n", type,
                              values[CImageMapInfo::kImageId].c_str());
                return false;
            }
            image->SetTimIncluded(timIncluded);

            const std::string path = folder + name;
            image->SetImageFilePath(path);
            uint64_t length = 0;
            if (!ReadableFileLength(path, length)) {
                PrintErrorLog("DTIM file don't exist:%s\n", path.c_str());
                return false;
            }
            image->SetImageSize(length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length));
            image->SetImageFileType("DTIM");
            image->SetLoadAddress("0xFFFFFFFF");
            // The text and the number are separate fields and must be set to the same value.
            image->SetImageSizeToHashText("0xFFFFFFFF");
            image->SetImageSizeToHash(0xFFFFFFFF);
            image->SetPartitionNumber(CTimLib::ParseNumber(values[CImageMapInfo::kPartition]));
            // Without a TIMH image there is no hash algorithm to copy; the
            // DTIM gets none.
            image->SetHashAlgorithmId(timh ? timh->GetHashAlgorithmId() : std::string());
            image->SetImageEnable(true);
            image->SetChanged(true);
            // The bare pointer is taken before the move empties `image`. Moving a unique_ptr
            // leaves the object where it is, so the pointer stays valid even when `owned` grows.
            images.push_back(image.get());
            owned.push_back(std::move(image));
        }
    }
    return true;
}

int CMirrorcast::Run(int argc, const char* const* argv)
{
    console::PrintBanner("Release Date:%s\n", kReleaseDate, "Release Version:%s\n", kReleaseVersion);
    // Four arguments are the least that can hold -b and -o with their values. The eMMC size is
    // checked later, once the family is known.
    if (argc - 1 < 4) {
        std::printf("Invalid parameters\n");
        PrintUsage();
        return 1;
    }
    if (!ParseOptions(argc, argv)) {
        std::printf("Error: Command Line Error.\n");
        PrintUsage();
        return 1;
    }
    // The rom-copy images may replace none of the files the run reads; an
    // eMMC output is a folder of partition images, made when missing.
    std::string flashFamily;
    {
        // A BLF that cannot be read is reported by NTimBuilder below.
        const ScopedLogSilence silence;
        try {
            // A separate, early read of this one key, because the output check needs the family
            // before the builder runs. If it throws, the family stays empty and the output is
            // checked as a single file.
            flashFamily = CBlfParser().GetProfileString("Flash_Properties", "Flash_Family", "", m_blfPath);
        } catch (const CZMRBHDexception&) {
        }
    }
    const OutputKind kind = flashFamily == "eMMC" ? OutputKind::Folder : OutputKind::File;
    if (!CheckBlfRunOutput(m_blfPath.c_str(), m_outputPath, kind)) {
        PrintErrorLog("\n\nCreate Mirrorcast file failed.\n\n");
        return 1;
    }
    std::fflush(stdout);
    // Runs before the images are measured, so the lengths taken below are those the files have
    // once the builder is done.
    if (!NTimBuilder(m_blfPath.c_str(), nullptr, 0, false, nullptr)) {
        PrintErrorLog("NTimBuilder create TimHeader failed.\n");
        return 1;
    }

    CBlfParser parser;
    const bool parsed = RunEntryGuarded(EntryGuardForm::Full, kErrorCatchText,
                                        [&] { return parser.ParseBlfFile(m_blfPath, true, false, false); });
    if (!parsed) {
        PrintErrorLog("Parse blf file failed\n");
        return 1;
    }

    const BlfSettings& settings = parser.GetBlfSettings();
    const uint32_t pageSize = CTimLib::ParseNumber(settings.Data_Area_Size);
    const uint32_t spareSize = CTimLib::ParseNumber(settings.Spare_Area_Size);
    const std::string& family = settings.Flash_Family;
    CTimDescriptor& tim = parser.GetTimDescriptor();
    const std::string signature = tim.GetBootFlashSignature();

    // Borrowed pointers: the images belong to the TIM descriptor inside `parser`, which lives
    // until Run returns.
    std::vector<CImageDescription*> images;
    for (const auto& image : tim.GetImageList())
        images.push_back(image.get());
    FillImageSizes(images);
    // Declared before the dumper, so it is destroyed after it and the DTIM pointers stay valid for
    // the dumper's whole life.
    std::vector<std::unique_ptr<CImageDescription>> dtims;
    // A rom-copy set without one of its DTIM images would boot no further
    // than that image: the run fails rather than write it.
    if (!AppendImageMapDtims(images, tim, settings.FlashAddress40Bit, dtims)) {
        PrintErrorLog("\n\nCreate Mirrorcast file failed.\n\n");
        return 1;
    }

    CFlashImageDumper dumper(images, m_outputPath);
    // Family names must match exactly, case included. Only the NAND kinds pass on page size, spare
    // size and boot signature; the others set just a family code and name.
    if (family == "NAND" || family == "ONENAND") {
        dumper.Configure(family, signature, pageSize, spareSize);
    } else if (family == "SPI-NOR") {
        dumper.SetFlashFamily(kFlashFamilySpiNor, "SPI-NOR");
    } else if (family == "eMMC") {
        // Zero counts as missing, so an explicit "-s 0" is refused too.
        if (m_emmcSize == 0) {
            PrintErrorLog("Missing eMMC flash size parameter,please check command line option <-s>.\n\n");
            PrintUsage();
            return 1;
        }
        dumper.SetFlashFamily(kFlashFamilyEmmc, "eMMC");
        dumper.SetEmmcUserAreaSize(m_emmcSize);
    } else {
        PrintErrorLog("Don't support flash %s.\n", family.c_str());
        return 1;
    }

    if (!RunEntryGuarded(EntryGuardForm::Full, kErrorCatchText, [&] { return dumper.Dump(); })) {
        PrintErrorLog("\n\nCreate Mirrorcast file failed.\n\n");
        return 1;
    }
    PrintLog("\n\nCreate Mirrorcast file successfully.\n\n");
    return 0;
}
