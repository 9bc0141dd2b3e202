#pragma once

// Boards for the FBF tests: a fixture BLF from tests/data/flash copied into
// a temp folder (optionally edited), the images it names, a parser on it and
// a fresh BinFile.bin in "<temp>/temp".

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imagetools/blf/blf_parser.h"
#include "support/test_support.h"

namespace fbftest {

struct Board {
    it::TempDir dir;
    std::string blf;
    CBlfParser parser;
};

// Copies the fixture, applies each (from, to) text replacement (each must
// match), writes the images and, with `parse`, parses the BLF in download
// mode.
std::unique_ptr<Board> MakeBoard(const std::string& fixture,
                                 const std::vector<std::pair<std::string, std::string>>& images,
                                 const std::vector<std::pair<std::string, std::string>>& edits = {},
                                 bool parse = true);
// `bytes` as the image file `name` of the board.
std::vector<uint8_t> WriteImage(const Board& board, const std::string& name, std::vector<uint8_t> bytes);

// Resets the process-wide container and opens "<dir>/temp/BinFile.bin".
void OpenContainer(const it::TempDir& dir);
// The whole content of a container entry.
std::vector<uint8_t> EntryBytes(const std::string& name);

// XOR of the little-endian 32-bit words of the bytes, a short last word
// completed with 0xFF.
uint32_t XorWords(std::vector<uint8_t> bytes);
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);

}  // namespace fbftest
