#pragma once

// Fixture boards: the BLFs under tests/data/blf copied into a temp folder
// together with the small images they name, so that parsing may create
// files beside them.

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

class CBlfParser;

namespace blftest {

std::string DataPath(const std::string& name);

// Copies the BLF (and a key file of the same stem, if any) into `dir` and
// writes the images the fixture boards name. Returns the BLF's new path.
std::string CopyBoard(const it::TempDir& dir, const std::string& blfName);

// ParseBlfFile with standard output captured into `out` (when given).
bool Parse(CBlfParser& parser, const std::string& blf, bool readSignature = true, bool readDtimKey = true,
           std::string* out = nullptr);

// BuildTim on the parser's descriptor, less its disabled images (signed
// when the BLF is trusted);
// returns the TIM file's bytes, empty when the build failed.
std::vector<uint8_t> BuildTimBytes(CBlfParser& parser);

// `text` with the block from the line holding `first` up to and including
// the line holding `last` cut out; the block is returned in `cut`.
std::string CutSection(const std::string& text, const std::string& first, const std::string& last,
                       std::string* cut = nullptr);

}  // namespace blftest

namespace blftest {

// A small current-format BLF: the given [TIM_Configuration] lines and
// [Flash_Properties] family, then `rest` verbatim.
std::string SmallBlf(const std::string& timLines, const std::string& rest, const std::string& family = "eMMC");

}  // namespace blftest
