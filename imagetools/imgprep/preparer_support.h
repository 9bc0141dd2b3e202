#pragma once

// Small helpers the engine's source files share.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imagetools/tim/tim_descriptor.h"

namespace imgprep {

// The reserved-area size a TIM header declares for the descriptor's
// packages: the classic size (with its 16 bytes of framing) plus the
// extended size, or the extended size and the framing when there is no
// classic package; 0 for none.
uint32_t ReservedSizeOf(const CTimDescriptor& tim);
// Stores ReservedSizeOf in the descriptor's header.
void UpdateSizeOfReserved(CTimDescriptor& tim);

// Appends a copy of the image to the list; the image before it names it as
// its next image.
void AppendChained(ImageList& list, const CImageDescription& image);

// An image path as a written BLF names it: a relative path is placed in the
// BLF's folder; empty and absolute paths, and every path of a BLF path
// without a folder, stay as they are.
std::string PathBesideBlf(const std::string& stored, const std::string& blfPath);

// Entries of the NTIM of FBF files. The TIMH image of the main TIM (image id
// "TIMH", Tim_Included 1); throws when the BLF has none.
const CImageDescription* FindNtimTimh(const CTimDescriptor& tim);
// The NTIM's own entry: the TIMH image's id, load address and file type,
// the NTIM file, no flash entry and no size to hash.
std::unique_ptr<CImageDescription> NtimTimhEntry(const CImageDescription& timh, const std::string& path);
// The entry of one FBF file, which ends the chain until it is given a next
// image.
std::unique_ptr<CImageDescription> NtimFbfEntry(const CImageDescription& timh, const std::string& id,
                                                const std::string& path);
// The NTIM's entries for a set of `count` FBF files, appended to `work`: the
// NTIM's own entry, then "FBFD" for a single file, else "FBF0".."FBF9",
// "FBFa".. each naming the next. `fileOf(i)` names file i (-1: the only
// file); an FBF entry's file is the one without its id word, whose
// id-prefixed "_h.bin" form the TIM writer reads.
void BuildNtimEntries(ImageList& work, const CImageDescription& timh, const std::string& ntimPath, int32_t count,
                      const std::function<std::string(int32_t)>& fileOf);

}  // namespace imgprep
