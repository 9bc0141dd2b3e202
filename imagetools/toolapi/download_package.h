#pragma once

// Download packages: one zip archive holding a prepared temp folder
// (boot-ROM files, FBF files, TIM headers, BinFile.bin) and its cfg.ini, so
// a device can be downloaded on a machine with no BLF and no image files.

#include "imagetools/imgprep/instance_param.h"

// Makes a package from a BLF into the archive.
bool BuildDownloadPackage(const char* blfPath, const char* packagePath);
// Unpacks a package and fills the record from it.
bool PrepareDownloadPackageParam(const char* packagePath, InstanceParam* param);
// Makes a package for rom-copy programmers from image files that already
// exist: the DKB TIM file, the FBF TIM file, the boot images of the BLF's
// main TIM and the folder of FBF image files, with their cfg.ini.
bool CratewrightWithAllExistImages(const char* blfPath, const char* dkbTimPath, const char* fbfTimPath,
                                   const char* imageFolder, const char* packagePath);
