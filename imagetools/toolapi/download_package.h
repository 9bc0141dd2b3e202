#pragma once

// Download packages: one zip archive holding a prepared temp folder
// (boot-ROM files, FBF files, TIM headers, BinFile.bin) and its cfg.ini, so
// a device can be downloaded on a machine with no BLF and no image files.

#include <functional>
#include <string>
#include <vector>

#include "imagetools/imgprep/instance_param.h"

// Makes a package from a BLF into the archive.
bool BuildDownloadPackage(const char* blfPath, const char* packagePath);
// Unpacks a package and fills the record from it.
bool PrepareDownloadPackageParam(const char* packagePath, InstanceParam* param);

// Archives the sources into the package, in order and with flat names; a
// source whose last part is "*" stands for the files of its folder. True
// only when the package is complete.
using PackageArchiver =
    std::function<bool(const std::vector<std::string>& sources, const std::string& packagePath)>;

// Makes a package for rom-copy programmers from image files that already
// exist: the DKB TIM file, the FBF TIM file, the boot images of the BLF's
// main TIM and the folder of FBF image files, with their cfg.ini. The
// sources go to `archiver` when one is given (a program with its own
// archiver), else they are zipped in process; a failure of either prints
// "Compress file failed,file name is %s".
bool CratewrightWithAllExistImages(const char* blfPath, const char* dkbTimPath, const char* fbfTimPath,
                                   const char* imageFolder, const char* packagePath,
                                   const PackageArchiver& archiver = {});
