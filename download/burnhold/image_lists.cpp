#include "download/burnhold/download_engine_win.h"
#include "download/burnhold/engine_logs.h"
#include "download/burnhold/fast_download_pipe.h"
#include "download/linux/boot_rom_versions.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_definitions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace burnhold_engine {

namespace {

constexpr uint32_t kTimh = 0x54494D48;
constexpr uint32_t kDkbi = 0x444B4249;
constexpr uint32_t kObmi = 0x4F424D49;
constexpr uint32_t kQsmi = 0x51534D49;
constexpr uint32_t kTzii = 0x545A4949;
constexpr size_t kTimHeaderSize = 56;

bool OnDisk(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

bool AmongPlatforms(int32_t type, std::initializer_list<int32_t> types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Reads bytes of an image by name: a BinFile.bin entry through a view of
// its own, else a file on disk. False when fewer bytes are there.
bool ReadImageBytes(const CDownloadBinFileReader& binFile, const std::string& name, uint32_t offset,
                    uint8_t* buffer, size_t size)
{
    if (binFile.Exists(name)) {
        if (uint64_t(offset) + size > binFile.GetEntrySize(name))
            return false;
        CDownloadBinFileReader view;
        if (!view.OpenView(binFile))
            return false;
        view.Seek(name, offset, SEEK_SET);
        return view.Read(buffer, 1, size, name) == size;
    }
    FILE* file = std::fopen(name.c_str(), "rb");
    if (!file)
        return false;
    const bool ok = std::fseek(file, long(offset), SEEK_SET) == 0 && std::fread(buffer, 1, size, file) == size;
    std::fclose(file);
    return ok;
}

// A DDR id text as the set gives it: hexadecimal after "0x"/"0X", else as
// "%i" reads it (decimal, octal after a leading 0).
int64_t DdrIdValue(const std::string& text)
{
    long long value = 0;
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return std::sscanf(text.c_str() + 2, "%llx", &value) == 1 ? value : -1;
    int parsed = 0;
    return std::sscanf(text.c_str(), "%i", &parsed) == 1 ? parsed : -1;
}

uint64_t EmmcGiB(const std::string& text)
{
    std::string copy = text;
    return StringToUInt64(copy) >> 30;
}

}  // namespace

bool CDownloadEngineWin::FileExists(const std::string& name) const
{
    return binFile.Exists(name) || OnDisk(name);
}

bool CDownloadEngineWin::prepareDumpFlashParam(const InstanceParam& param)
{
    LogText(engineLog, "Prepare UpLoadDataSpecList for dump flash\n");
    if (param.UploadAreas.empty()) {
        MessageBox(" Upload area list is NULL");
        LogText(engineLog, " Upload area list is NULL");
        return false;
    }
    uploadAreas = std::make_unique<UploadAreaList>();
    for (const auto& area : param.UploadAreas)
        uploadAreas->push_back(std::make_unique<UploadDataSpec>(*area));
    return true;
}

bool CDownloadEngineWin::PrepareEnabledJtagImages(const InstanceParam& param)
{
    LogText(engineLog, "Prepare BR images for enabled Jtag\n");
    jtagImageList = ImageSet{};
    // A file the run needs: none given (when `none` names the text) or not
    // on disk refuses the run; an image is appended with its id.
    const auto take = [this](const std::string& path, const char* none, const char* absent, uint32_t id) {
        if (path.empty()) {
            if (none)
                MessageBox(none);
            return !none;
        }
        if (!OnDisk(path)) {
            MessageBox((absent + path + (id == 0 ? " is not exist " : " is not exist")).substr(0, 1023));
            return false;
        }
        if (id != 0)
            jtagImageList.entries.push_back({id, path});
        return true;
    };
    if (!take(param.DkbTimPath, "Miss Timheader image in re-enabled jtag.", "DKBTim file ", kTimh) ||
        !take(param.DkbImagePath, "Miss OBM image in re-enabled jtag.", "DKB file ", kObmi) ||
        !take(param.TzImagePath, nullptr, "TZII file ", kTzii) ||
        !take(param.JtagKeyFilePath, "Miss JtagKeyFile in re-enabled jtag.", "JTAGKeyFile file ", 0))
        return false;
    jtagKeyFile = param.JtagKeyFilePath;
    return true;
}

bool CDownloadEngineWin::PrepareDownloadImage(const InstanceParam& param)
{
    if (param.FbfSets.empty())
        return false;
    const FbfSet& first = *param.FbfSets.front();
    multiDdrCount = first.VendorDdrCount;
    multiEmmcCount = first.EmmcSizeCount;
    const auto refuse = [this](const char* before, const std::string& name, const char* after) {
        MessageBox((before + name + after).substr(0, 1023));
        return false;
    };
    for (const auto& fbf : param.FbfSets) {
        auto set = std::make_unique<ImageSet>();
        for (const std::string& name : fbf->Files) {
            if (!FileExists(name))
                return refuse("File ", name, " can't exist\n");
            set->entries.push_back({0, name});
        }
        set->ddrId = fbf->DdrPid;
        set->emmcSize = fbf->EmmcSize;
        fbfImageSets.push_back(std::move(set));
        if (fbfImageSets.size() != 1)
            continue;
        auto boot = std::make_unique<ImageSet>();
        boot->ddrId = fbf->DdrPid;
        boot->emmcSize = fbf->EmmcSize;
        if (!param.DkbTimPath.empty()) {
            if (!FileExists(param.DkbTimPath))
                return refuse("DKB Tim header file ", param.DkbTimPath, " is not exist ");
            boot->entries.push_back({kTimh, param.DkbTimPath});
        }
        if (!param.DkbImagePath.empty()) {
            if (!FileExists(param.DkbImagePath))
                return refuse("DKB Bin file ", param.DkbImagePath, " is not exist ");
            boot->entries.push_back({kDkbi, param.DkbImagePath});
        }
        if (!param.ObmImagePath.empty() && platformType == 2) {
            if (!FileExists(param.ObmImagePath))
                return refuse("OBM Bin file ", param.ObmImagePath, " is not exist ");
            boot->entries.push_back({kObmi, param.ObmImagePath});
        }
        if (!param.QsmImagePath.empty() && AmongPlatforms(platformType, {2, 5, 10, 13, 14, 17, 18})) {
            // Only a warning: the boot ROM refuses the image if it asks for it.
            if (!FileExists(param.QsmImagePath))
                MessageBox(("QSM Bin file " + param.QsmImagePath + " is not exist ").substr(0, 1023));
            boot->entries.push_back({kQsmi, param.QsmImagePath});
        }
        if (!param.TzImagePath.empty() && AmongPlatforms(platformType, {10, 13, 14, 16, 17, 18, 19})) {
            if (!FileExists(param.TzImagePath))
                return refuse("TZI Bin file ", param.TzImagePath, " is not exist ");
            boot->entries.push_back({kTzii, param.TzImagePath});
        }
        bootRomLists.push_back(std::move(boot));
    }
    bootRomImageList = bootRomLists.empty() ? nullptr : bootRomLists.front().get();
    LogText(engineLog, "Prepared download image\n");
    return true;
}

bool CDownloadEngineWin::downloadImageList(std::vector<std::unique_ptr<ImageSet>>& lists)
{
    for (auto& set : lists) {
        ImageEntry* tim = nullptr;
        for (ImageEntry& entry : set->entries) {
            uint8_t word[4] = {};
            if (!ReadImageBytes(binFile, entry.name, 4, word, 4) || OrvGetLe32(word) != kTimh)
                continue;
            if (tim) {
                LogText(engineLog, "Find two Tim image in downloadImageList\n");
                return false;
            }
            tim = &entry;
            entry.id = kTimh;
        }
        if (!tim) {
            LogText(engineLog, "\nA Tim image file was not supplied! Exiting program.\n");
            return false;
        }
        uint8_t header[kTimHeaderSize] = {};
        if (!ReadImageBytes(binFile, tim->name, 0, header, sizeof(header))) {
            LogF(engineLog, "Number of Images listed in TIM: %d\n", 0);
            return false;
        }
        const uint32_t version = OrvGetLe32(header);
        const uint32_t count = OrvGetLe32(header + 44);
        LogF(engineLog, "Number of Images listed in TIM: %d\n", int(count));
        if (count != set->entries.size()) {
            LogF(engineLog, "Number of Images listed in TIM is %d, but provide image number is\n", int(count));
            return false;
        }
        const size_t recordSize = TimRecordSize(version);
        if (recordSize == 0) {
            LogF(engineLog, "\nTim Version is unknown:0X%X\n", version);
            return false;
        }
        // The records must lie inside the TIM: a count read from the file
        // never makes the check read past it.
        if (kTimHeaderSize + uint64_t(count) * recordSize > StoredImageSize(binFile, tim->name)) {
            LogF(engineLog, "Number of Images listed in TIM is %d, but provide image number is\n", int(count));
            return false;
        }
        std::vector<uint32_t> listed;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t id[4] = {};
            ReadImageBytes(binFile, tim->name, uint32_t(kTimHeaderSize + i * recordSize), id, 4);
            listed.push_back(OrvGetLe32(id));
        }
        for (ImageEntry& entry : set->entries) {
            if (&entry == tim)
                continue;
            uint8_t id[4] = {};
            ReadImageBytes(binFile, entry.name, 0, id, 4);
            entry.id = OrvGetLe32(id);
            if (std::find(listed.begin(), listed.end(), entry.id) == listed.end()) {
                LogF(engineLog, "Tim don't contain ImageId 0X%X, imageFile:%s", entry.id, entry.name.c_str());
                return false;
            }
        }
        for (uint32_t id : listed) {
            if (std::none_of(set->entries.begin(), set->entries.end(),
                             [id](const ImageEntry& e) { return e.id == id; })) {
                LogF(engineLog, "Tim contains imageId 0X%X, but the image file don't exist.", id);
                return false;
            }
        }
    }
    return true;
}

// With at most one set it is chosen at once (0); otherwise the vendor must
// be a DDR maker's (else 1).
bool CDownloadEngineWin::ChoiceNeeded(DeviceContextWin& device, int32_t vendor, int& answer)
{
    if (fbfImageSets.size() <= 1) {
        device.selectedImageSet = fbfImageSets.empty() ? nullptr : fbfImageSets.front().get();
        answer = 0;
        return false;
    }
    answer = 1;
    return TimDefinitions::FindDdrVendor(uint32_t(vendor)) != nullptr;
}

int CDownloadEngineWin::SelectImageSet(DeviceContextWin& device, int32_t vendor, int32_t second, int32_t emmcGiB)
{
    int answer = 0;
    if (!ChoiceNeeded(device, vendor, answer))
        return answer;
    const int64_t key = int64_t(vendor) * 256 + second;
    const int d = multiDdrCount, e = multiEmmcCount;
    for (const auto& set : fbfImageSets) {
        const bool ddrMatch = DdrIdValue(set->ddrId) == key;
        const bool emmcMatch = EmmcGiB(set->emmcSize) == uint64_t(int64_t(emmcGiB));
        bool match;
        if (d > 0 && e == 1) {
            match = ddrMatch;
        }
        else if (d == 0) {
            if (e <= 1)
                return 3;
            match = emmcMatch;
        }
        else {
            if (!(e > 1 && d > 0))
                return 3;
            match = ddrMatch && emmcMatch;
        }
        if (match) {
            device.selectedImageSet = set.get();
            return 0;
        }
    }
    return d > 0 || e > 1 ? 1 : 0;
}

int CDownloadEngineWin::SelectImageSetByDdr(DeviceContextWin& device, int32_t vendor, int32_t second)
{
    int answer = 0;
    if (!ChoiceNeeded(device, vendor, answer))
        return answer;
    const int64_t key = int64_t(vendor) * 256 + second;
    for (const auto& set : fbfImageSets) {
        const int64_t id = DdrIdValue(set->ddrId);
        // Vendor 10's parts are told apart by the vendor byte alone.
        if (id == key || (vendor == 10 && id >= 0 && ((id >> 8) & 0xFF) == 10)) {
            device.selectedImageSet = set.get();
            return 0;
        }
    }
    return 1;
}

}  // namespace burnhold_engine
