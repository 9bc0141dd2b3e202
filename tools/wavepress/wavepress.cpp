#include "tools/wavepress/wavepress.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagetools/base/fd_copy.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/image_description.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/unique_file.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/tim/tim_descriptor.h"
#include "imagetools/toolapi/blf_info_entries.h"
#include "imagetools/toolapi/tim_fbf_entries.h"
#include "tools/common/console.h"

namespace {

constexpr const char* kReleaseDate = "2021-9-7";
constexpr const char* kReleaseVersion = "4.9.1.3";
constexpr const char* kDefaultRadioImage = "radio.img";
constexpr size_t kPieceSize = 8192;
constexpr uint32_t kSectorSize = 512;

// The image-map entries of images outside the window are switched off
// only for DTIM-carried images; type 5 is loaded by the main TIM itself.
bool CarriedByImageMap(uint32_t timIncluded)
{
    return timIncluded > 1 && timIncluded != 5;
}

void DisableImageMapEntry(CTimDescriptor& tim, const std::string& imageTag)
{
    for (const auto& package : tim.GetExtendedReservedData().Packages) {
        if (package->GetErdType() != static_cast<int>(ErdPackageType::ImageMaps))
            continue;
        for (const auto& map : static_cast<CImageMaps&>(*package).GetMapList()) {
            std::vector<std::string>& values = map->GetFieldValues();
            if (values.size() > CImageMapInfo::kEnable && values[CImageMapInfo::kImageId] == imageTag) {
                values[CImageMapInfo::kEnable] = "0";
                return;
            }
        }
        return;  // only the first image-maps package is searched
    }
}

// Writes `count` copies of `fill` at `offset`, one piece at a time.
bool WriteFill(int fd, uint8_t fill, uint64_t offset, uint64_t count)
{
    static const std::vector<uint8_t> zeros(kPieceSize, 0x00);
    static const std::vector<uint8_t> ones(kPieceSize, 0xFF);
    const std::vector<uint8_t>& piece = fill == 0 ? zeros : ones;
    while (count > 0) {
        const uint64_t n = std::min<uint64_t>(count, kPieceSize);
        if (!WriteFdAt(fd, piece.data(), n, offset))
            return false;
        offset += n;
        count -= n;
    }
    return true;
}

}  // namespace

WavepressApi WavepressApi::Default()
{
    WavepressApi api;
    api.GetBlfInfo = [](const char* blf, BlfInfo* info) { return ::GetBlfInfo(blf, info); };
    api.SetBlfInfo = [](const char* blf, BlfInfo* info) { return ::SetBlfInfo(blf, info); };
    api.NTimBuilder = [](const char* blf, const char* folder, int appendObm, bool enableAll, const char* key) {
        return ::NTimBuilder(blf, folder, appendObm, enableAll, key);
    };
    return api;
}

void CWavepress::PrintRadioImageUsage()
{
    std::printf("Usage for radio image generation: Wavepress -r BlfFileName -s FlashAddres -l flashsize -p "
                "PartitionNumber\n");
}

bool CWavepress::ParseCommandLine(int argc, const char* const* argv)
{
    WavepressSettings& s = m_settings;
    const bool scanned = console::ScanOptions(argc, argv, "rfslp", "", [&s](char letter, const char* value) {
        std::string text = value;
        switch (letter) {
        case 'r': s.BlfPath = text; s.BlfGiven = true; break;
        case 'f': s.RadioImagePath = text; s.RadioImageGiven = true; break;
        case 's': s.FlashAddress = StringToUInt64(text); s.AddressGiven = true; break;
        case 'l': s.FlashLength = StringToUInt64(text); s.LengthGiven = true; break;
        default: s.Partition = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); s.PartitionGiven = true;
        }
        return true;
    });
    if (!scanned)
        return false;
    try {
        const std::string folder = GetExeDirectory();
        if (s.BlfGiven)
            s.BlfPath = CombinePath(folder, s.BlfPath);
        s.RadioImagePath = CombinePath(folder, s.RadioImageGiven ? s.RadioImagePath : kDefaultRadioImage);
    } catch (const CZMRBHDexception& e) {
        PrintErrorLog("%s\n", e.GetMessage().c_str());
        return false;
    }
    return true;
}

int CWavepress::Run(int argc, const char* const* argv)
{
    console::PrintBanner("Release Date:%s\n", kReleaseDate, "Release Version:%s\n", kReleaseVersion);
    if (argc - 1 < 8) {
        std::printf("Invalid parameters\n");
        PrintRadioImageUsage();
        return 1;
    }
    if (!ParseCommandLine(argc, argv)) {
        std::printf("Error: Command Line Error.\n");
        PrintRadioImageUsage();
        return 1;
    }
    const WavepressSettings& s = m_settings;
    const char* missing = !s.AddressGiven     ? " please set flash address"
                          : !s.LengthGiven    ? " please set flash range"
                          : !s.PartitionGiven ? " please set partition number"
                                              : nullptr;
    if (missing != nullptr) {
        std::printf("Invalid parameters\n%s\n", missing);
        return 1;
    }
    if (!s.BlfGiven) {
        std::printf("Invalid parameters,please set -r input for blf file\n");
        return 1;
    }
    if (!CreateRadioImage()) {
        PrintErrorLog("\n\nCreate Radio image : %s failed.\n\n", s.RadioImagePath.c_str());
        return 1;
    }
    PrintLog("\n\nCreate Radio image : %s successfully.\n\n", s.RadioImagePath.c_str());
    return 0;
}

bool CWavepress::ProcessBlfandSaveBlf(std::unique_ptr<BlfInfo> info)
{
    const uint64_t start = m_settings.FlashAddress;
    // A window reaching past the top of the address space ends there.
    const uint64_t end =
        m_settings.FlashLength > UINT64_MAX - start ? UINT64_MAX : start + m_settings.FlashLength;
    CTimDescriptor& tim = *info->TimDescriptor;
    bool timSelected = false;
    for (const auto& image : tim.GetImageList()) {
        std::string addressText = image->GetFlashEntryAddress();
        const uint64_t address = StringToUInt64(addressText);
        if (address >= start && address < end &&
            image->GetPartitionNumber() == static_cast<uint32_t>(m_settings.Partition)) {
            m_selected.push_back(std::make_unique<CImageDescription>(*image));
            if (image->GetImageId().find("TIM") != std::string::npos)
                timSelected = true;
        } else if (CarriedByImageMap(image->GetTimIncluded())) {
            DisableImageMapEntry(tim, image->GetImageIdTag());
        } else {
            image->SetImageEnable(false);
        }
    }
    if (!timSelected)
        return true;
    const char* blf = m_settings.BlfPath.c_str();
    std::fflush(stdout);
    if (!m_api.SetBlfInfo(blf, info.get())) {
        PrintErrorLog("SetBlfInfo create TimHeader failed.\n");
        return false;
    }
    std::fflush(stdout);
    if (!m_api.NTimBuilder(blf, nullptr, 0, false, nullptr)) {
        PrintErrorLog("NTimBuilder create TimHeader failed.\n");
        return false;
    }
    return true;
}

bool CWavepress::CompareFlashEntryAddress(const std::unique_ptr<CImageDescription>& a,
                                          const std::unique_ptr<CImageDescription>& b)
{
    std::string left = a->GetFlashEntryAddress();
    std::string right = b->GetFlashEntryAddress();
    return StringToUInt64(left) < StringToUInt64(right);
}

bool CWavepress::CreateRadioImage()
{
    auto info = std::make_unique<BlfInfo>();
    std::fflush(stdout);
    if (!m_api.GetBlfInfo(m_settings.BlfPath.c_str(), info.get())) {
        PrintErrorLog("GetBlfInfo failed.\n");
        return false;
    }
    m_selected.clear();
    if (!ProcessBlfandSaveBlf(std::move(info))) {
        PrintErrorLog("ProcessBlfandSaveBlf failed.\n");
        m_selected.clear();
        return false;
    }
    std::stable_sort(m_selected.begin(), m_selected.end(), CompareFlashEntryAddress);
    const bool written = WriteRadioImage();
    m_selected.clear();
    return written;
}

// The radio image is staged beside its name and renamed into place when
// complete, so a failed run leaves no partial image and an older one intact.
bool CWavepress::WriteRadioImage()
{
    if (m_selected.empty()) {
        PrintErrorLog("No image in flash window\n");
        return false;
    }
    const std::string& path = m_settings.RadioImagePath;
    CStagedFile output;
    if (!output.Open(path)) {
        PrintErrorLog("Open file :%s failed\n", path.c_str());
        return false;
    }
    const int out = output.Descriptor();
    std::string baseText = m_selected.front()->GetFlashEntryAddress();
    const uint64_t base = StringToUInt64(baseText);
    uint64_t position = 0;  // offset in the radio image of the current end
    for (const auto& image : m_selected) {
        std::string addressText = image->GetFlashEntryAddress();
        const uint64_t offset = StringToUInt64(addressText) - base;
        if (offset < position)
            return false;  // overlaps the image before it or its padding
        if (!WriteFill(out, 0x00, position, offset - position)) {
            PrintErrorLog("Write file :%s failed\n", path.c_str());
            return false;
        }
        const std::string& imagePath = image->GetImageFilePath();
        const UniqueFile input(OpenRegularFile(imagePath, "rb"));
        struct stat st {};
        if (!input || fstat(fileno(input.get()), &st) != 0) {
            PrintErrorLog("Open file :%s failed\n", imagePath.c_str());
            return false;
        }
        PrintLog("write file :%s  to radio image\n", imagePath.c_str());
        const uint64_t length = static_cast<uint64_t>(st.st_size);
        if (CopyFdRange(fileno(input.get()), 0, out, offset, length) != static_cast<int64_t>(length)) {
            PrintErrorLog("Write file :%s failed\n", path.c_str());
            return false;
        }
        const uint64_t padding = length % kSectorSize == 0 ? 0 : kSectorSize - length % kSectorSize;
        if (!WriteFill(out, 0xFF, offset + length, padding)) {
            PrintErrorLog("Write file :%s failed\n", path.c_str());
            return false;
        }
        position = offset + length + padding;
    }
    if (!output.Commit()) {
        PrintErrorLog("Write file :%s failed\n", path.c_str());
        return false;
    }
    return true;
}
