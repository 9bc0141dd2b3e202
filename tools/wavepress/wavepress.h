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
// offsets from the lowest of them, zero bytes between (left as holes in the
// file), each padded with 0xFF to a multiple of 512 bytes. When the window
// holds the TIM, the BLF is rewritten with every other image switched off
// and its TIM rebuilt, so that the TIM in the radio image enables only the
// window's images; when the run fails after that, the BLF and its TIM files
// are put back byte for byte, so a failed run leaves them as they were.
//
//   Wavepress -r <BLF> -s <flash address> -l <flash length> -p <partition> [-f <radio image>]
//
// Relative paths are taken against the program folder. The radio image may
// be none of the files the run reads (the BLF, an image), and its folder
// must exist.
class CWavepress {
public:
    explicit CWavepress(WavepressApi api = WavepressApi::Default()) : m_api(std::move(api)) {}

    // The whole run; the exit status (0 after success, 1 after a failure).
    int Run(int argc, const char* const* argv);

    bool ParseCommandLine(int argc, const char* const* argv);
    // Selects the window's images, checks that they make a radio image and,
    // when the TIM is among them, writes the BLF back and rebuilds its TIM.
    // Frees the record.
    bool ProcessBlfandSaveBlf(std::unique_ptr<BlfInfo> info);
    bool CreateRadioImage();
    // The order of the radio image: ascending flash entry address.
    static bool CompareFlashEntryAddress(const std::unique_ptr<CImageDescription>& a,
                                         const std::unique_ptr<CImageDescription>& b);

    WavepressSettings& Settings() { return m_settings; }
    const std::vector<std::unique_ptr<CImageDescription>>& SelectedImages() const { return m_selected; }

    // A file as it was before the run rewrote it.
    struct FileSnapshot {
        std::string path;
        bool existed = false;
        std::vector<uint8_t> bytes;
    };

private:
    static void PrintRadioImageUsage();
    // True when the selected images make a radio image: none overlaps the
    // one before it, every file can be read, and the bytes fit the free
    // space of the radio image's folder. Prints why not.
    bool CheckRadioImageLayout();
    bool WriteRadioImage();
    // The BLF and the TIM files its rebuild writes, before the rewrite.
    bool SnapshotRewrittenFiles(const BlfInfo& info);
    void RestoreRewrittenFiles();

    WavepressApi m_api;
    WavepressSettings m_settings;
    std::vector<std::unique_ptr<CImageDescription>> m_selected;
    std::vector<std::string> m_switchedOff;
    std::vector<FileSnapshot> m_snapshots;
    bool m_blfRewritten = false;
};
