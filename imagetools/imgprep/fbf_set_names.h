#pragma once

// The file names of an FBF image set, written by the image preparation and
// read back by the download-package loader: one definition for both.
//
//   <key>FBF_timheader.bin    the set's NTIM (trusted boards)
//   <key>FBF_Ntimheader.bin   the set's NTIM (other boards)
//   <key>FBF_h.bin            an FBF file without number
//   <key>FBF<n>_h.bin         FBF file n: "0".."9", then "a".."z"
//
// The key is empty (a board with one image set, and the fixed images of the
// eMMC variants) or a set name followed by "_": a DDR name, an eMMC size
// name, both ("DDR_SAMSUNG_2.0G_Emmc_4.0GB_"), or on NAND a DDR PID with
// "0xFFFF" ("0x01040xFFFF_").

#include <cstdint>
#include <string>

namespace fbfnames {

// FBF files of one image set: at most 10 numbered ones, then 'a'..'z'.
inline constexpr int32_t kMaxFilesPerSet = 36;

std::string NtimFileName(bool trusted);
// "0".."9", then "a".."z"; throws past the last.
std::string NumberText(int32_t number);
// `number` below 0 names the FBF file without number.
std::string FbfFileName(const std::string& key, int32_t number);

enum class Role { Other, Ntim, Fbf };

struct SetFileName {
    Role role = Role::Other;
    std::string key;
    int32_t number = -1;  // -1: the FBF file without number
};

// What a path's file name is in an image set; Role::Other for every name
// the preparation does not write as a set file.
SetFileName Parse(const std::string& path);

}  // namespace fbfnames
