// Building the flash device of an FBF file from a TIM image list and placing
// its images: which images go in, in which order, where in flash, and which
// sectors of the file their data take.

#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/fbf_file.h"
#include "imagetools/flash/flash_device.h"
#include "imagetools/flash/flash_image.h"
#include "imagetools/flash/flasher_binary.h"

#include <array>
#include <cstdio>
#include <utility>

namespace {

// BLF section that both device builders read the flash family and block size from.
constexpr char kFlashProperties[] = "Flash_Properties";
constexpr char kEraseOnlyKind[] = "ERASEONLY";
// Takes the place of a file path in erase-only sources, which have no file behind them.
constexpr char kEraseOnlyName[] = "Erase Only Image";
// The device's file-name table has room for this many sources and paths of
// this length.
constexpr size_t kMaxSources = 200;
// BuildSources refuses a longer path with a message, so a name is not cut to fit the table.
constexpr size_t kMaxSourcePath = 399;

// Exact, case-sensitive lookup. A kind that is not listed yields 0, which BuildSources treats as
// an ordinary value and not as an error.
uint32_t KindCode(const std::string& kind)
{
    static const std::array<std::pair<const char*, uint32_t>, 12> kKinds = {{
        {"WM", 1},
        {"YAFFS", 2},
        {"UBIFS", 3},
        {"JFFS2", 4},
        {"RND", 5},
        {"SPARSE", 6},
        {"LZMA", 7},
        {"LZMA2", 8},
        {"YAFFS_LZMA", 9},
        {"UBIFS_LZMA", 10},
        {"JFFS2_LZMA", 11},
        {"RAW_LZMA", 12},
    }};
    for (const auto& [text, code] : kKinds)
        if (kind == text)
            return code;
    return 0;
}

// Decides whether flash addresses go into the entries as 512-byte block numbers. BuildSources then
// takes an image's block address text for certain images, and PlaceImages shifts erase-only start
// addresses.
bool IsBlockAddressVersion(const std::string& blfVersion)
{
    return blfVersion.find("V2.1.0") != std::string::npos || blfVersion.find("V2.2.0") != std::string::npos;
}

uint64_t Number64(const std::string& text)
{
    // The conversion works on a copy, so the caller's text stays as it is.
    std::string copy = text;
    return StringToUInt64(copy);
}

// A flash address for a 32-bit FBF field. The all-ones forms mean "none"
// and stay all ones; any other value that does not fit is refused, so that
// no image lands at an address cut to its low 32 bits.
uint32_t Address32(const std::string& text, const std::string& what)
{
    const uint64_t value = Number64(text);
    // The wider all-ones form is folded to 32 bits here. The 32-bit form passes the range check
    // below and comes out unchanged, while 0x100000000 throws instead of turning into address 0.
    if (value == 0xFFFFFFFFFFull)
        return 0xFFFFFFFF;
    if (value > 0xFFFFFFFFull)
        ThrowZmrbhd("Flash address %s of %s does not fit 32 bits", text.c_str(), what.c_str());
    return static_cast<uint32_t>(value);
}

}  // namespace

uint32_t CFBF_File::GetProcessorCode(const std::string& processorType) const
{
    const std::string& t = processorType;
    if (t == "ORMONDx" || t == "ORMONDX")
        return 1;
    if (t == "VESTAE")
        return 2;
    if (t == "VESTAN")
        return 3;
    if (t == "VESTAK")
        return 5;
    // The compatibility flag is tested after the four processors above and before the table. With
    // the flag set, those four keep their own codes and every other text, even an unknown one,
    // gets 6 and does not throw.
    if (t == "VESTAP" || m_compatibility)
        return 6;
    // Whole texts are compared, so VESTAQ_A0 cannot be taken for VESTAQ and the order of the rows
    // does not matter.
    static const std::array<std::pair<const char*, uint32_t>, 12> kLater = {{
        {"VESTAL", 8},
        {"VESTAM", 9},
        {"VESTAQ", 10},
        {"VESTAR", 11},
        {"VESTAS", 12},
        {"VESTAMU", 13},
        {"VESTAQ_A0", 14},
        {"VESTAT", 15},
        {"VESTAU", 16},
        {"VESTAV", 17},
        {"VESTAW", 18},
        {"VESTAY", 19},
    }};
    for (const auto& [text, code] : kLater)
        if (t == text)
            return code;
    // These processors share code 15 with VESTAT. "Quarn" may stand anywhere in the text; the
    // other names must match exactly.
    if (t == "TALLISS" || t == "TALLISSL" || t == "CASTORS" || t == "BRENNA" || t == "DORIAN" ||
        t.find("Quarn") != std::string::npos)
        return 15;
    ThrowZmrbhd("%s", "unknown platform");
}

// The device stays local until its sources are built, so a false return or an exception leaves
// m_devices and m_built untouched. The flash family, block size and header block have been
// replaced by then.
bool CFBF_File::BuildFlashDevices(FlasherBinaryList& sources, const ImageList& images,
                                  const std::vector<std::unique_ptr<EraseOnlyArea>>& eraseAreas,
                                  uint32_t eraseAllFlash, uint32_t resetBbt, uint32_t flashNandId,
                                  uint32_t productionMode)
{
    m_flashFamily = m_parser.GetProfileString(kFlashProperties, "Flash_Family", "NOT AVAILABLE", m_blfPath);
    m_flashBlockSize =
        CTimLib::ParseNumber(m_parser.GetProfileString(kFlashProperties, "Flash_Block_Size", "0x20000", m_blfPath));
    // The header block takes its size from m_sectorSize, so a caller that wants another sector
    // size must set it before this call.
    m_headerBlock.assign(m_sectorSize, 0);
    const uint32_t code =
        GetProcessorCode(m_parser.GetProfileString("TIM_Configuration", "Processor_Type", "NOT AVAILABLE", m_blfPath));
    const auto ueBootOption = static_cast<uint8_t>(m_parser.GetProfileInt("UE_Options", "UE_Boot_Option", 0, m_blfPath));
    auto device = std::make_unique<CFlashDevice>(m_blfPath, 0, m_sectorSize, static_cast<uint32_t>(m_callerValue),
                                                 eraseAllFlash, resetBbt, flashNandId, productionMode, ueBootOption,
                                                 code);
    // Sources are built in build mode 2 only. In any other mode the device is kept without them
    // and the file still counts as built.
    if (m_buildMode == 2 &&
        !BuildImageSources(*device, m_blfPath, sources, images, m_flashBlockSize, m_flashFamily))
        return false;
    // The areas are handed over before the move below, which leaves the local pointer empty.
    device->SetEraseAreas(eraseAreas);
    m_devices.push_back(std::move(device));
    m_built = true;
    return true;
}

// Differs from BuildFlashDevices in taking the sector size from the BLF and in giving an
// unrecognised processor the code 255 instead of throwing.
bool CFBF_File::BuildOrmondxFlashDevices(FlasherBinaryList& sources, const ImageList& images,
                                         const std::vector<std::unique_ptr<EraseOnlyArea>>& eraseAreas)
{
    // A missing sector size would make 65535-byte sectors; no such FBF is
    // of use, so the BLF is refused.
    const uint32_t sectorSize = m_parser.GetProfileInt(kFlashProperties, "FBF_Sector_Size", 0xFFFFFFFF, m_blfPath);
    // The default 0xFFFFFFFF for a missing key fails the upper limit, so one test covers missing,
    // zero and oversized values.
    if (sectorSize == 0 || sectorSize > 0xFFFF) {
        PrintErrorLog("Error: %s\n", "FBF_Sector_Size of Flash_Properties is missing or not a 16-bit sector size");
        return false;
    }
    // Must be set before the header block is sized and the device constructed, since both use it.
    m_sectorSize = static_cast<uint16_t>(sectorSize);
    m_flashFamily = m_parser.GetProfileString(kFlashProperties, "Flash_Family", "NOT AVAILABLE", m_blfPath);
    m_flashBlockSize =
        CTimLib::ParseNumber(m_parser.GetProfileString(kFlashProperties, "Flash_Block_Size", "0x20000", m_blfPath));
    m_headerBlock.assign(m_sectorSize, 0);
    const std::string processor =
        m_parser.GetProfileString("TIM_Configuration", "Processor_Type", "NOT AVAILIABLE", m_blfPath);
    // The name may stand anywhere in the text here, whereas GetProcessorCode wants the whole text
    // to match.
    const uint32_t code =
        processor.find("ORMONDx") != std::string::npos || processor.find("ORMONDX") != std::string::npos ? 1 : 255;
    auto device = std::make_unique<CFlashDevice>(m_blfPath, 0, m_sectorSize, static_cast<uint32_t>(m_callerValue), 0,
                                                 0, 0, 0, 0, code);
    if (m_buildMode == 2 &&
        !BuildOrmondxImageSources(*device, m_blfPath, sources, images, m_flashBlockSize, m_flashFamily))
        return false;
    device->SetEraseAreas(eraseAreas);
    m_devices.push_back(std::move(device));
    m_built = true;
    return true;
}

bool CFBF_File::BuildImageSources(CFlashDevice& device, const std::string& /*blfPath*/, FlasherBinaryList& sources,
                                  const ImageList& images, uint32_t flashBlockSize, const std::string& flashFamily)
{
    // The path parameter is unused; BuildSources reads the BLF named by m_blfPath.
    return BuildSources(device, sources, images, flashBlockSize, flashFamily, false);
}

bool CFBF_File::BuildOrmondxImageSources(CFlashDevice& device, const std::string& /*blfPath*/,
                                         FlasherBinaryList& sources, const ImageList& images,
                                         uint32_t flashBlockSize, const std::string& flashFamily)
{
    return BuildSources(device, sources, images, flashBlockSize, flashFamily, true);
}

// Works for both forms, with `ormondx` choosing the address texts and how strictly family names
// are compared. Sources are gathered in a local list and handed over only when every image has
// passed, so a failure adds nothing to the caller's list.
bool CFBF_File::BuildSources(CFlashDevice& device, FlasherBinaryList& sources, const ImageList& images,
                             uint32_t flashBlockSize, const std::string& flashFamily, bool ormondx)
{
    FlasherBinaryList built;
    try {
        const std::string blfVersion =
            device.GetBlfParser().GetProfileString("BLF_Version", "Blf_Version_Number", "NOT AVAILABLE", m_blfPath);
        device.SetImageCount(0);
        device.SetSourceCount(0);
        const std::string& deviceFamily = device.GetFlashFamily();
        // The old form wants the family to be exactly "NAND"; the current form accepts any family
        // containing it, such as "SPI-NAND".
        const bool deviceCarriesFirstBlock = ormondx
                                                 ? deviceFamily == "NAND" || deviceFamily == "SPI-NOR"
                                                 : deviceFamily.find("NAND") != std::string::npos ||
                                                       deviceFamily == "SPI-NOR";
        // The decrement is part of the test, so k is already a valid index in the body: three
        // images give 2, 1, 0, and an empty list is not entered.
        for (size_t k = images.size(); k-- > 0;) {
            const CImageDescription& image = *images[k];
            if (!image.GetImageEnable())
                continue;
            const std::string& id = image.GetImageId();
            const uint64_t entryAddress =
                ormondx ? CTimLib::ParseNumber(image.GetTimFlashEntryAddress()) : Number64(image.GetFlashEntryAddress());
            const bool nandFamily = ormondx ? flashFamily == "NAND" : flashFamily.find("NAND") != std::string::npos;
            // On NAND, an OBM image inside the first flash block is dropped unless it heads the
            // list. The one at index 0 still has to pass the first-block test further down.
            if (nandFamily && id.find("OBM") != std::string::npos && entryAddress < flashBlockSize && k != 0)
                continue;

            const std::string kind = image.GetImageFileType();
            const uint32_t imageId = CTimLib::ParseNumber(image.GetImageIdTag());
            const std::string& path = image.GetImageFilePath();
            // Without an erase size text, the erase covers the image's own size.
            const uint32_t eraseSize = image.GetEraseSizeText().empty() ? image.GetImageSize() : image.GetImageEraseSize();
            // The kind code sits from bit 4 upwards above the two low command bits: UBIFS has code
            // 3, so (3 << 4) | 3 gives 0x33. An unlisted kind leaves just 3.
            uint32_t commands = (KindCode(kind) << 4) | 3;

            std::string addressText = image.GetTimFlashEntryAddress();
            // Under the block-address BLF versions, partition 3 and the four named images are
            // entered by block address; other images keep the TIM address.
            if (!ormondx && IsBlockAddressVersion(blfVersion) &&
                (image.GetPartitionNumber() == 3 || id == "TIMH" || id == "OBMI" || id == "QSMI" || id == "TZII"))
                addressText = image.GetFlashEntryBlockAddress();
            const uint32_t flashAddress = Address32(addressText, path);
            // All ones means there is no patch address, and the old form leaves it so.
            uint32_t patchAddress = 0xFFFFFFFF;
            if (!ormondx && !image.GetPatchFlashAddress().empty())
                patchAddress = Address32(image.GetPatchFlashAddress(), path);

            // The first-block test uses the entry address and not flashAddress, which may hold a
            // block address by now and could not be compared with the flash block size.
            const uint64_t skipAddress = ormondx ? entryAddress : Number64(image.GetFlashEntryAddress());
            // Images of the first block travel in the TIM file, except the
            // TIM itself and a rom-copy programmer's whole-flash image
            // ("BOOT"), which no TIM carries.
            if (skipAddress < device.GetFlashBlockSize() && deviceCarriesFirstBlock && id != "TIMH" && id != "BOOT")
                continue;

            const uint32_t partition = image.GetPartitionNumber();
            // The old form carries the partition in the top command byte: partition 2 adds
            // 0x02000000. The largest kind code, 12, reaches only bit 7, so the two fields do not
            // overlap. Partitions outside 1 to 254 leave the byte zero.
            if (ormondx && partition >= 1 && partition <= 254)
                commands |= partition << 24;
            // Tested before the source is added, so the 200th image is accepted and the 201st
            // fails the whole list.
            if (built.size() >= kMaxSources) {
                PrintErrorLog("Error: an FBF device holds at most %zu images\n", kMaxSources);
                return false;
            }
            if (path.size() > kMaxSourcePath) {
                PrintErrorLog("Error: image path longer than %zu characters: %s\n", kMaxSourcePath, path.c_str());
                return false;
            }
            // A piece without a file of its own is read from its image,
            // which the source opens and checks.
            if (image.GetPiece() == nullptr) {
                // The file is opened only to prove that it can be read, then closed again, so a
                // missing image ends the build before a source is made for it.
                if (FILE* test = std::fopen(path.c_str(), "rb"))
                    std::fclose(test);
                else {
                    PrintLog("Unable to open file: %s", path.c_str());
                    return false;
                }
            }
            auto source = std::make_unique<CFlasherBinary>(
                path, kind, ormondx ? device.GetNandSubtype() : CFlasherBinary::kNoNandSubtype,
                device.GetProcessorCode(), image.GetTimIncluded(), imageId, flashAddress, m_sectorSize, 0, commands, 0,
                device.GetSpareAreaSize(), device.GetDataAreaSize(), partition, eraseSize, device.GetFlashBlockSize(),
                patchAddress, image.GetPiece());
            // A page+spare image that cannot be converted would leave its
            // sectors counted and empty, shifting every later image.
            std::string reason;
            if (!source->CheckConvertible(reason)) {
                PrintErrorLog("Error: YAFFS image %s cannot be written into the FBF file: %s\n", path.c_str(),
                              reason.c_str());
                return false;
            }
            built.push_back(std::move(source));
            device.SetSourceCount(static_cast<uint32_t>(built.size()));
        }
    } catch (const CZMRBHDexception& e) {
        // An address refused by Address32 arrives here and becomes a false return. Exceptions
        // thrown while the device itself is constructed lie outside this block and reach the
        // caller.
        PrintErrorLog("Error: %s", e.GetMessage().c_str());
        return false;
    }
    // Appends, so anything already in the caller's list stays in front.
    for (auto& source : built)
        sources.push_back(std::move(source));
    return true;
}

// Adds an entry that erases a range and carries no data. The device owns the source through its
// erase-only list, apart from the image sources, so PlaceImages and PlaceOrmondxImages assign it
// no sectors.
void CFBF_File::AddEraseOnlyImages(CFlashDevice& device, uint32_t start, uint32_t size, uint32_t partition,
                                   uint32_t /*blockSize*/)
{
    auto source = std::make_unique<CFlasherBinary>(
        kEraseOnlyName, kEraseOnlyKind, device.IsOldForm() ? device.GetNandSubtype() : CFlasherBinary::kNoNandSubtype,
        device.GetProcessorCode(), 0, 0, start, device.GetSectorSize(), 0, fbf::kCommandErase, 0,
        device.GetSpareAreaSize(), device.GetDataAreaSize(), partition, size, device.GetFlashBlockSize(), 0xFFFFFFFF);
    // The entry is given the raw pointer before the source is moved into the device's list. The
    // move changes the owner, not the object's address.
    auto entry = std::make_unique<CFlashImage>(device.GetProcessorCode(), source.get());
    entry->SetLength(0);
    entry->SetFirstSector(0);
    device.EraseOnlySources().push_back(std::move(source));
    auto& images = device.Images();
    // Inserting at the front puts the areas in reverse order: areas A and B end up as B, A.
    images.insert(images.begin(), std::move(entry));
    device.SetImageCount(static_cast<uint32_t>(images.size()));
}

// Erase-only entries are added first and image entries appended after them, so the header lists
// the erasures ahead of the images. On return sectorCounter is the start for whatever is placed
// next.
int CFBF_File::PlaceImages(CFlashDevice& device, uint32_t& sectorCounter)
{
    const std::string blfVersion =
        device.GetBlfParser().GetProfileString("BLF_Version", "Blf_Version_Number", "NOT AVAILABLE", m_blfPath);
    const bool blocks = IsBlockAddressVersion(blfVersion);
    for (const EraseOnlyArea& area : device.GetEraseAreas()) {
        if (!area.Enable)
            continue;
        uint64_t start = Number64(area.FlashStartAddress);
        // Turns a byte address into a 512-byte block number: 0x20000 becomes 0x100. The range
        // check comes after the shift, so byte addresses above 32 bits are accepted here as long
        // as their block number fits.
        if (blocks)
            start >>= 9;
        if (start > 0xFFFFFFFFull)
            ThrowZmrbhd("Erase-only area at %s does not fit 32 bits", area.FlashStartAddress.c_str());
        AddEraseOnlyImages(device, static_cast<uint32_t>(start), CTimLib::ParseNumber(area.Size), area.Partition,
                           device.GetFlashBlockSize());
    }
    for (auto& source : device.Sources()) {
        // Each source starts one past the sector its predecessor returned: if AssignSectors
        // returns 4, the next source is given 5.
        sectorCounter = source->AssignSectors(sectorCounter) + 1;
        auto entry = std::make_unique<CFlashImage>(device.GetProcessorCode(), source.get());
        entry->SetSourceOffset(0);
        entry->SetFirstSector(source->GetFirstSector());
        entry->SetLength(source->GetLength());
        // The data checksum is summed while the data are written and entered
        // into the header block then (DumpToFbfFile rewrites the block after
        // the data), so each image is read once.
        entry->SetChecksum(0);
        // A source without data that also has the no-data command keeps just the permitted command
        // bits and points to sector 0, as erase-only entries do.
        if (!source->HasData() && (source->GetCommands() & fbf::kCommandNoData)) {
            entry->SetCommands(entry->GetCommands() & fbf::kKeptNoDataBits);
            entry->SetFirstSector(0);
        }
        device.Images().push_back(std::move(entry));
    }
    device.SetImageCount(static_cast<uint32_t>(device.Images().size()));
    return 1;
}

// Besides assigning sectors as PlaceImages does, this checks every image against the device's
// flash sections and throws at the first one that does not fit. Erase-only addresses are used as
// written, with no block conversion.
int CFBF_File::PlaceOrmondxImages(CFlashDevice& device, uint32_t& sectorCounter)
{
    for (const EraseOnlyArea& area : device.GetEraseAreas()) {
        if (!area.Enable)
            continue;
        AddEraseOnlyImages(device, CTimLib::ParseNumber(area.FlashStartAddress), CTimLib::ParseNumber(area.Size),
                           area.Partition, device.GetFlashBlockSize());
    }
    const auto& sections = device.GetSections();
    auto sectionEnd = [](const CFlashDevice::FlashSection& s) {
        // Widened before multiplying, since 0x1000 blocks of 0x100000 bytes already make
        // 0x100000000, which 32 bits would turn into 0.
        return uint64_t(s.startAddress) + uint64_t(s.numberOfBlocks) * s.blockSize;
    };
    for (auto& source : device.Sources()) {
        sectorCounter = source->AssignSectors(sectorCounter) + 1;
        const uint64_t length = source->GetLength();
        const uint64_t address = source->GetFlashAddress();
        // Looks for the first section that holds the whole image. If none does, s stays 0 and the
        // run is tried from the first section, which lets an image cross a section border there.
        size_t s = 0;
        for (size_t i = 0; i < sections.size(); ++i) {
            if (address >= sections[i].startAddress && address + length <= sectionEnd(sections[i])) {
                s = i;
                break;
            }
        }
        // The run of section s: s and every following section that starts
        // where the one before it ends. Every source is one piece here, so
        // the first run tried must hold it.
        bool placed = false;
        // With an empty section table nothing can be placed, and the image is refused below.
        if (s < sections.size()) {
            uint64_t runEnd = sectionEnd(sections[s]);
            // With sections 0 to 0x100000 and 0x100000 to 0x300000, the run from section 0 ends at
            // 0x300000. An image at 0xF0000 of 0x20000 bytes fits although it crosses the border.
            // A gap ends the run.
            for (size_t n = s + 1; n < sections.size() && sections[n].startAddress == runEnd; ++n)
                runEnd = sectionEnd(sections[n]);
            // Signed, because an empty image at address 0 gives -1, which still compares as below
            // the end of the run; unsigned arithmetic would wrap to a huge value.
            const int64_t lastByte = static_cast<int64_t>(address + length) - 1;
            placed = lastByte < static_cast<int64_t>(runEnd) && sections[s].startAddress <= address;
        }
        if (placed) {
            auto entry = std::make_unique<CFlashImage>(device.GetProcessorCode(), source.get());
            // The block size is that of section s, even when the image runs on into later
            // sections.
            entry->SetFlashBlockSize(sections[s].blockSize);
            source->SetSpareSizeIfUnset(device.GetSpareAreaSize());
            entry->SetSourceOffset(0);
            entry->SetFirstSector(source->GetFirstSector());
            entry->SetLength(static_cast<uint32_t>(length));
            entry->SetChecksum(0);  // entered by the data pass, as above
            if (!source->HasData() && (source->GetCommands() & fbf::kCommandNoData)) {
                entry->SetCommands(entry->GetCommands() & fbf::kKeptNoDataBits);
                entry->SetFirstSector(0);
            }
            device.Images().push_back(std::move(entry));
        }
        if (!placed) {
            char message[201];
            // A long path is cut to fit the buffer, which may also drop the end of the sentence.
            std::snprintf(message, sizeof message, "No space for image: %s in flash address space\n",
                          source->GetPath().c_str());
            // The text goes through "%s" because the path in it may contain percent signs.
            ThrowZmrbhd("%s", message);
        }
    }
    device.SetImageCount(static_cast<uint32_t>(device.Images().size()));
    return 1;
}
