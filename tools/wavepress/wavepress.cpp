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

// Writes `count` bytes of 0xFF at `offset`, one piece at a time. Zero gaps
// are never written: the staged file is new, so a range left out reads as
// zeros and takes no disk space.
bool WriteOnes(int fd, uint64_t offset, uint64_t count)
{
    static const std::vector<uint8_t> ones(kPieceSize, 0xFF);
    while (count > 0) {
        const uint64_t n = std::min<uint64_t>(count, kPieceSize);
        if (!WriteFdAt(fd, ones.data(), n, offset))
            return false;
        offset += n;
        count -= n;
    }
    return true;
}

uint64_t PaddingOf(uint64_t length)
{
    return length % kSectorSize == 0 ? 0 : kSectorSize - length % kSectorSize;
}

uint64_t AddressOf(const CImageDescription& image)
{
    std::string text = image.GetFlashEntryAddress();
    return StringToUInt64(text);
}

// The length of a readable regular image file, or false after its line.
bool ImageLength(const CImageDescription& image, uint64_t& length)
{
    const UniqueFile input(OpenRegularFile(image.GetImageFilePath(), "rb"));
    struct stat st {};
    if (!input || fstat(fileno(input.get()), &st) != 0) {
        PrintErrorLog("Open file :%s failed\n", image.GetImageFilePath().c_str());
        return false;
    }
    length = static_cast<uint64_t>(st.st_size);
    return true;
}

// The files a TIM rebuild writes: the TIM headers and DTIM files of the
// BLF's image list.
bool IsTimFile(const CImageDescription& image)
{
    return image.GetImageId().find("TIM") != std::string::npos || image.GetImageFileType() == "DTIM";
}

bool ReadSnapshot(const std::string& path, CWavepress::FileSnapshot& snapshot)
{
    snapshot.path = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        snapshot.existed = false;
        return errno == ENOENT;
    }
    snapshot.existed = true;
    const UniqueFile file(OpenRegularFile(path, "rb"));
    if (!file || fstat(fileno(file.get()), &st) != 0)
        return false;
    snapshot.bytes.resize(static_cast<size_t>(st.st_size));
    return snapshot.bytes.empty() || ReadFdAt(fileno(file.get()), snapshot.bytes.data(), snapshot.bytes.size(), 0);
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
    m_switchedOff.clear();
    for (const auto& image : tim.GetImageList()) {
        const uint64_t address = AddressOf(*image);
        if (address >= start && address < end &&
            image->GetPartitionNumber() == static_cast<uint32_t>(m_settings.Partition)) {
            m_selected.push_back(std::make_unique<CImageDescription>(*image));
            if (image->GetImageId().find("TIM") != std::string::npos)
                timSelected = true;
            continue;
        }
        if (CarriedByImageMap(image->GetTimIncluded()))
            DisableImageMapEntry(tim, image->GetImageIdTag());
        else
            image->SetImageEnable(false);
        std::string file = image->GetImageFilePath();
        StripFolder(file);
        m_switchedOff.push_back(image->GetImageId() + " (" + file + ")");
    }
    std::stable_sort(m_selected.begin(), m_selected.end(), CompareFlashEntryAddress);
    if (!CheckRadioImageLayout())
        return false;
    if (!timSelected)
        return true;
    if (!SnapshotRewrittenFiles(*info)) {
        PrintErrorLog("Read %s failed: the BLF is not rewritten\n", m_settings.BlfPath.c_str());
        return false;
    }
    const char* blf = m_settings.BlfPath.c_str();
    m_blfRewritten = true;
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

bool CWavepress::SnapshotRewrittenFiles(const BlfInfo& info)
{
    m_snapshots.clear();
    std::vector<std::string> paths{m_settings.BlfPath};
    for (const auto& image : info.TimDescriptor->GetImageList())
        if (IsTimFile(*image) && std::find(paths.begin(), paths.end(), image->GetImageFilePath()) == paths.end())
            paths.push_back(image->GetImageFilePath());
    for (const std::string& path : paths) {
        FileSnapshot snapshot;
        if (!ReadSnapshot(path, snapshot))
            return false;
        m_snapshots.push_back(std::move(snapshot));
    }
    return true;
}

void CWavepress::RestoreRewrittenFiles()
{
    for (const FileSnapshot& snapshot : m_snapshots) {
        FileSnapshot now;
        if (ReadSnapshot(snapshot.path, now) && now.existed == snapshot.existed && now.bytes == snapshot.bytes)
            continue;  // never rewritten
        bool restored = true;
        if (snapshot.existed) {
            CStagedFile file;
            restored = file.Open(snapshot.path) && file.Write(snapshot.bytes.data(), snapshot.bytes.size()) &&
                       file.Commit();
        } else {
            RemoveFile(snapshot.path);
        }
        PrintErrorLog(restored ? "Put %s back as it was\n" : "Put %s back as it was failed\n", snapshot.path.c_str());
    }
    m_snapshots.clear();
}

bool CWavepress::CompareFlashEntryAddress(const std::unique_ptr<CImageDescription>& a,
                                          const std::unique_ptr<CImageDescription>& b)
{
    return AddressOf(*a) < AddressOf(*b);
}

bool CWavepress::CreateRadioImage()
{
    const WavepressSettings& s = m_settings;
    m_selected.clear();
    m_snapshots.clear();
    m_blfRewritten = false;
    // Nothing is written before the radio image is known to replace none of
    // the files the run reads.
    if (!CheckBlfRunOutput(s.BlfPath.c_str(), s.RadioImagePath, OutputKind::File))
        return false;
    auto info = std::make_unique<BlfInfo>();
    std::fflush(stdout);
    if (!m_api.GetBlfInfo(s.BlfPath.c_str(), info.get())) {
        PrintErrorLog("GetBlfInfo failed.\n");
        return false;
    }
    bool written = ProcessBlfandSaveBlf(std::move(info));
    if (!written)
        PrintErrorLog("ProcessBlfandSaveBlf failed.\n");
    written = written && WriteRadioImage();
    if (!written && m_blfRewritten)
        RestoreRewrittenFiles();
    if (written && m_blfRewritten) {
        std::string off;
        for (const std::string& id : m_switchedOff)
            off += (off.empty() ? "" : ", ") + id;
        PrintLog("Rewrote BLF %s and its TIM: switched off %s\n", s.BlfPath.c_str(),
                 off.empty() ? "no image" : off.c_str());
    }
    m_selected.clear();
    m_snapshots.clear();
    return written;
}

bool CWavepress::CheckRadioImageLayout()
{
    if (m_selected.empty()) {
        PrintErrorLog("No image in flash window\n");
        return false;
    }
    const uint64_t base = AddressOf(*m_selected.front());
    uint64_t position = 0;  // offset in the radio image of the current end
    uint64_t dataBytes = 0;
    const CImageDescription* previous = nullptr;
    for (const auto& image : m_selected) {
        const uint64_t offset = AddressOf(*image) - base;
        if (offset < position) {
            PrintErrorLog("Image %s (%s) at %s overlaps image %s (%s) before it, which ends at 0x%llX with its "
                          "padding\n",
                          image->GetImageId().c_str(), image->GetImageFilePath().c_str(),
                          image->GetFlashEntryAddress().c_str(), previous->GetImageId().c_str(),
                          previous->GetImageFilePath().c_str(), static_cast<unsigned long long>(base + position));
            return false;
        }
        uint64_t length = 0;
        if (!ImageLength(*image, length))
            return false;
        const uint64_t padded = length + PaddingOf(length);
        if (padded > UINT64_MAX - offset) {
            PrintErrorLog("Image %s at %s ends past the address space\n", image->GetImageId().c_str(),
                          image->GetFlashEntryAddress().c_str());
            return false;
        }
        position = offset + padded;
        dataBytes += padded;
        previous = image.get();
    }
    // The gaps take no space; the images and their padding do.
    if (!HasRoomFor(m_settings.RadioImagePath, dataBytes)) {
        PrintErrorLog("Not enough free space for %s: its images need %llu bytes\n", m_settings.RadioImagePath.c_str(),
                      static_cast<unsigned long long>(dataBytes));
        return false;
    }
    return true;
}

// The radio image is staged beside its name and renamed into place when
// complete, so a failed run leaves no partial image and an older one intact.
bool CWavepress::WriteRadioImage()
{
    const std::string& path = m_settings.RadioImagePath;
    CStagedFile output;
    if (!output.Open(path)) {
        PrintErrorLog("Open file :%s failed\n", path.c_str());
        return false;
    }
    const int out = output.Descriptor();
    const uint64_t base = AddressOf(*m_selected.front());
    uint64_t position = 0;
    for (const auto& image : m_selected) {
        const uint64_t offset = AddressOf(*image) - base;
        // The layout was checked, but a TIM rebuilt since may have grown.
        if (offset < position) {
            PrintErrorLog("Image %s at %s overlaps the image before it\n", image->GetImageId().c_str(),
                          image->GetFlashEntryAddress().c_str());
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
        const uint64_t padding = PaddingOf(length);
        if (!WriteOnes(out, offset + length, padding)) {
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
