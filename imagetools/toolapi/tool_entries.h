#pragma once

// The entry points through which the programs reach the image-tools
// library: download parameter records, the image-preparation option, and
// the download and upload preparation entries. Each runs on the one
// process-wide engine (GetImagePreparer) under the entry guard and answers
// with a success flag; a failure prints one message.
//
// Paths given as text are made absolute against the program folder (a
// path of more than 1023 characters is refused with a message).

#include <string>

#include "imagetools/imgprep/instance_param.h"

// A new download parameter record with its defaults; never null.
InstanceParam* NewInstanceParam();
// Frees the record and everything it owns; true, also for null.
bool FreeInstanceParam(InstanceParam* param);
// Sets the engine's TIM-included check mode to `option` and its flag to
// option != 0; always true.
bool SetImagePrepOption(int option);

// Prepares the run's temp folder from the BLF (TIM headers, FBF files,
// BinFile.bin) and fills the record from it.
bool PrepareOrvlinkDownload(InstanceParam* param, const char* blfPath);
// The same with the TIM files already made: the three paths are stored in
// the engine as given. A null or empty path gives false with no message.
bool PrepareOrvlinkDownloadFromPaths(InstanceParam* param, const char* blfPath, const char* flasherPath,
                                     const char* fbfFilePath);
// Reads the upload configuration file into the record's upload areas.
bool PrepareUpload(InstanceParam* param, const char* uploadCfgPath);
// Makes the boot-ROM files TimHeader.bin, DKB.bin and TZII.bin in the run's
// temp folder and sets the output texts of the files written.
bool GenerateTimFiles(const std::string& blfPath, std::string& timHeaderPath, std::string& dkbPath,
                      std::string& tziiPath);

// The download temp folder of this run ("<work folder>/temp"): where the
// download preparation puts its files and the rom-copy package maker its
// cfg.ini and boot images. The work folder is the program folder unless
// another run had claimed it first, so callers take the folder from here
// and never build it from the program folder.
std::string GetDownloadTempFolder();

// Longest path an entry takes.
inline constexpr size_t kMaxEntryPathLength = 1023;
// Copies an entry's path argument and makes it absolute against the program
// folder. False, with a message, for a path longer than kMaxEntryPathLength;
// a failure of the resolution itself is printed and the path kept as given.
bool EntryPath(const char* given, std::string& path);
