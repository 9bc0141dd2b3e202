#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/imgprep/blf_info.h"

class CImageDescription;

// The library entries Wavepress calls, as function objects so that tests
// can put fakes in. Default() holds the tool interface's own.
struct WavepressApi {
    std::function<bool(const char* blfPath, BlfInfo* info)> GetBlfInfo;
    std::function<bool(const char* blfPath, BlfInfo* info)> SetBlfInfo;
    std::function<bool(const char* blfPath, const char* outputFolder, int appendObm, bool enableAllImages,
                       const char* keyFile)>
        NTimBuilder;

    static WavepressApi Default();
};

// Run settings, filled by ParseCommandLine.
struct WavepressSettings {
    std::string BlfPath;         // -r
    std::string RadioImagePath;  // -f; "radio.img" in the program folder
    uint64_t FlashAddress = 0;   // -s
    uint64_t FlashLength = 0;    // -l
    int32_t Partition = 0;       // -p
    bool BlfGiven = false;
    bool RadioImageGiven = false;
    bool AddressGiven = false;
    bool LengthGiven = false;
    bool PartitionGiven = false;
};

// Wavepress: the radio image of one flash window of a BLF. The images of
// the window's partition that start inside the window are written at their
// offsets from the lowest of them, zero bytes between, each padded with
// 0xFF to a multiple of 512 bytes. When the window holds the TIM, the BLF is
// first rewritten with every other image switched off and its TIM rebuilt,
// so that the TIM in the radio image enables only the window's images.
//
//   Wavepress -r <BLF> -s <flash address> -l <flash length> -p <partition> [-f <radio image>]
//
// Relative paths are taken against the program folder.
class CWavepress {
public:
    explicit CWavepress(WavepressApi api = WavepressApi::Default()) : m_api(std::move(api)) {}

    // The whole run; the exit status (0 after success, 1 after a failure).
    int Run(int argc, const char* const* argv);

    bool ParseCommandLine(int argc, const char* const* argv);
    // Selects the window's images and, when the TIM is among them, writes
    // the BLF back and rebuilds its TIM. Frees the record.
    bool ProcessBlfandSaveBlf(std::unique_ptr<BlfInfo> info);
    bool CreateRadioImage();
    // The order of the radio image: ascending flash entry address.
    static bool CompareFlashEntryAddress(const std::unique_ptr<CImageDescription>& a,
                                         const std::unique_ptr<CImageDescription>& b);

    WavepressSettings& Settings() { return m_settings; }
    const std::vector<std::unique_ptr<CImageDescription>>& SelectedImages() const { return m_selected; }

private:
    static void PrintRadioImageUsage();
    bool WriteRadioImage();

    WavepressApi m_api;
    WavepressSettings m_settings;
    std::vector<std::unique_ptr<CImageDescription>> m_selected;
};
