#pragma once

// Reading a BLF into a program's BlfInfo record and writing a record back
// as a BLF file.

#include <string>
#include <vector>

#include "imagetools/base/path_utils.h"
#include "imagetools/imgprep/blf_info.h"

// Fills the record from the BLF (the path is used as given). The record's
// lists are appended to, not emptied first.
bool GetBlfInfo(const char* blfPath, BlfInfo* info);
// Writes the record as the BLF file (and its absolute-path copy); an empty
// path means the BLF the last GetBlfInfo read.
bool SetBlfInfo(const char* blfPath, BlfInfo* info);

// The files a run on the BLF reads: the BLF itself (made absolute as the
// entries make it), its images, the DTIM files of its image maps and the
// images of its eMMC size and NAND variants. Learnt without a line printed
// and without a file written; the BLF alone when it cannot be read (the
// real step that follows says why).
std::vector<std::string> GetBlfInputFiles(const char* blfPath);

// The output rule for a program that makes something from a BLF: the
// library's CheckOutputPath (path_utils.h) of the real output against
// every file a run on the BLF reads and `moreInputs` (key files, images
// given on the command line). Call it before anything is written.
bool CheckBlfRunOutput(const char* blfPath, const std::string& output, OutputKind kind,
                       const std::vector<std::string>& moreInputs = {});
