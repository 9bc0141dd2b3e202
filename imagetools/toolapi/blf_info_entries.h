#pragma once

// Reading a BLF into a program's BlfInfo record and writing a record back
// as a BLF file.

#include "imagetools/imgprep/blf_info.h"

// Fills the record from the BLF (the path is used as given). The record's
// lists are appended to, not emptied first.
bool GetBlfInfo(const char* blfPath, BlfInfo* info);
// Writes the record as the BLF file (and its absolute-path copy); an empty
// path means the BLF the last GetBlfInfo read.
bool SetBlfInfo(const char* blfPath, BlfInfo* info);
