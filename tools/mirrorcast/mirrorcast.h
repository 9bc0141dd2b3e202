#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CImageDescription;
class CTimDescriptor;

// Mirrorcast: rom-copy images from a BLF. Builds the BLF's TIM headers,
// reads its flash settings and image list, adds the DTIM images of its image
// maps and hands the list to the rom-copy writer.
//
//   Mirrorcast -b <BLF> -o <output> [-s <eMMC user data area size>]
//
// Relative paths are taken against the current working directory. The
// output may be none of the files the run reads (the BLF, an image, a DTIM
// file) nor, for eMMC, a folder that holds one.
class CMirrorcast {
public:
    // The whole run; the exit status (0 after success, 1 after a failure).
    int Run(int argc, const char* const* argv);

    // Appends a DTIM image for every map of the TIM's image-map packages, its
    // file found in the folder of the "OBMI" image. False (the images added
    // so far stay) for a map type that names no DTIM (3 to 9) or a DTIM
    // file that cannot be read. `owned` keeps the new images.
    static bool AppendImageMapDtims(std::vector<CImageDescription*>& images, CTimDescriptor& tim,
                                    uint32_t blfVersionFlag, std::vector<std::unique_ptr<CImageDescription>>& owned);

private:
    bool ParseOptions(int argc, const char* const* argv);
    static void PrintUsage();

    std::string m_blfPath;
    std::string m_outputPath;
    uint64_t m_emmcSize = 0;
};
