// Canonical text dumps of what a BLF was read into, one field per item,
// so a test compares a whole BLF with one string: the BLF reader's state
// (tests/imagetools/blf) and a program's BlfInfo record (Burnhold's
// document and editor tests, where a BLF is saved and read back).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/blf/blf_parser.h"

struct BlfInfo;

namespace it::blfdump {

// One image on one line after `prefix`.
void DumpImage(std::ostream& out, const std::string& prefix, const CImageDescription& image);
// The images as "image1 ...", "image2 ...".
void DumpImages(std::ostream& out, const ImageList& images);
void DumpEraseOnlyAreas(std::ostream& out, const std::vector<std::unique_ptr<EraseOnlyArea>>& areas);
void DumpEmmcLists(std::ostream& out, const std::vector<std::unique_ptr<EmmcImageList>>& lists);
void DumpNandLists(std::ostream& out, const std::vector<std::unique_ptr<NandImageList>>& lists);
// Each classic reserved-data package: id, name and its key = value pairs;
// with `words` also every data word.
void DumpPackages(std::ostream& out, const CTimDescriptor& tim, bool words);
// Each key's id, algorithms and sizes, the signature's and the DTIM key's;
// with `words` also every component word of each.
void DumpKeys(std::ostream& out, const CTimDescriptor& tim, bool words);
// The extended reserved data as the BLF writer writes it.
std::string ErdText(const CTimDescriptor& tim);

// The whole record: every setting, the TIM header texts, images, package
// words, key words, erase-only areas, NAND and eMMC lists and the extended
// reserved data. Paths under `folder` read "<dir>".
std::string DumpBlfInfo(const BlfInfo& info, const std::string& folder);

// `text` with every `dir` replaced by "<dir>".
std::string Relative(std::string text, const std::string& dir);

}  // namespace it::blfdump
