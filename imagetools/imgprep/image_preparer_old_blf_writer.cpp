// Writing a platform-type-1 record back in the old BLF format: blank-
// separated keys, the flasher properties kept from the old-BLF conversion
// and the reserved data as raw words.
#include <fmt/format.h>

#include <sstream>

#include "imagetools/base/path_utils.h"
#include "imagetools/erd/extended_reserved_data.h"
#include "imagetools/imgprep/blf_info.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/preparer_support.h"

// Builds the complete old-format BLF text in memory and hands it to ReplaceBlfFile in a single
// call, whose result becomes the return value. The header sections and the image list are
// collected in a string, while the reserved data between them is written straight to a stream, so
// the two are joined in file order. Besides producing the text, the call changes the engine: it
// takes over the record's platform type and TIM descriptor and shortens two stored paths. Without
// a loaded record it returns false before touching anything.
bool CImagePreparer::SaveOldFormatBlf(const std::string& blfPath)
{
    if (!m_BlfInfo)
        return false;
    const BlfInfo& info = *m_BlfInfo;
    m_PlatformType = info.PlatformType;
    const CTimDescriptor& recordTim = *info.TimDescriptor;
    // This copy must come before the reserved data is written, because that step reads
    // m_TimDescriptor while the other TIM values come from recordTim.
    m_TimDescriptor = recordTim;

    std::string text;
    auto line = [&text](const char* key, const auto& value) { text += fmt::format("{} = {}\n", key, value); };
    // The stored paths keep only their file names from here on.
    StripFolder(m_FlashConfigFilePath);
    StripFolder(m_FlasherPath);
    text += "[Brisa Flasher Properties]\n";
    line("Flash Configuration File Path", m_FlashConfigFilePath);
    line("FlasherLoadAddress", m_BlfSettings.FlasherLoadAddress);
    line("MEP File Path", m_MepFilePath);
    line("IMEI File Path", m_ImeiFilePath);
    // The escaped backslash yields one in the output: a stored path ending in a file named x.bin
    // gives "Flasher\x.bin".
    text += fmt::format("Flasher Path = Flasher\\{}\n", m_FlasherPath);
    text += "[TIM Configuration]\n";
    line("Number of Images", recordTim.GetImageCount());
    line("Size of Reserved in bytes", recordTim.GetSizeOfReserved());
    line("Erase All Flash", info.Erase_All_Flash);
    line("Boot Flash Signature", recordTim.GetBootFlashSignature());
    line("Processor Type", recordTim.GetProcessorType());
    line("OEM UniqueID", recordTim.GetOemUniqueId());
    line("Issue Date", recordTim.GetIssueDate());
    line("Version", recordTim.GetTimVersion());
    // Written as 1 or 0 because fmt prints a bool as true or false.
    line("Trusted", info.Trusted ? 1 : 0);
    if (!info.EraseOnlyAreas.empty()) {
        text += "[Erase only Area]\n";
        line("Erase Area Num", info.EraseOnlyAreas.size());
        // Areas are numbered from 1, so two areas give keys starting with "1 Erase" and "2 Erase".
        int i = 0;
        for (const auto& area : info.EraseOnlyAreas) {
            ++i;
            text += fmt::format("{} Erase Length = {}\n", i, area->Size);
            text += fmt::format("{} Erase Flash Start Address = {}\n", i, area->FlashStartAddress);
            text += fmt::format("{} Erase Area Partition = {}\n", i, area->Partition);
        }
    }
    std::ostringstream out;
    out << text;
    // The sections so far are already in the stream; keeping them here would write them a second
    // time when the image list is appended.
    text.clear();
    m_TimDescriptor.GetExtendedReservedData().WriteOldFormatText(out);
    WriteReservedData(out);

    text += "[Image List]\n";
    const ImageList& images = recordTim.GetImageList();
    // Images are written last to first but keep their 1-based list position: with three images,
    // the first block is "3 Image " from images[2]. Testing n before subtracting keeps the
    // unsigned index from wrapping, and an empty list writes only the heading.
    for (size_t n = images.size(); n > 0; --n) {
        const CImageDescription& image = *images[n - 1];
        const std::string p = fmt::format("{} Image ", n);
        if (!info.Trusted)
            text += p + "Image Size To CRC in bytes = 0\n";
        text += fmt::format("{}Partition Number = {}\n", p, image.GetPartitionNumber());
        text += fmt::format("{}Erase Size = {}\n", p, image.GetEraseSizeText());
        text += fmt::format("{}ID Name = {}\n", p, image.GetImageId());
        text += fmt::format("{}Type = {}\n", p, image.GetImageFileType());
        text += fmt::format("{}Load Address = {}\n", p, image.GetLoadAddress());
        text += fmt::format("{}Flash Entry Address = {}\n", p, image.GetTimFlashEntryAddress());
        text += fmt::format("{}Path = {}\n", p, imgprep::PathBesideBlf(image.GetImageFilePath(), blfPath));
        text += fmt::format("{}Next Image ID = {}\n", p, image.GetNextImageIdTag());
        text += fmt::format("{}Image ID = {}\n", p, image.GetImageIdTag());
        text += fmt::format("{}Enable = {}\n", p, image.GetImageEnable() ? 1 : 0);
    }
    out << text;
    text = out.str();
    return ReplaceBlfFile(blfPath, text);
}
