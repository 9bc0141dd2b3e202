// Fixture boards for Burnhold's tests: a board copied into a temp folder
// with the images it names, the one program folder the library's image
// preparation keeps for the whole test process, and the row dump of an
// image list.
#pragma once

#include "support/test_support.h"

#include <string>

class ImageListModel;

namespace bhtest {

// The program folder of this test process. The library's preparation
// engine settles on the first program folder it sees, so every test that
// reads a BLF uses this one; calling it points the program folder here.
const std::string& UseProgramFolder();

// Copies a board into `dir` and returns the BLF's path there: "example"
// (examples/board_trusted, with its images), or a BLF of tests/data/blf or
// tests/data/burnhold with the small images the fixture boards name
// (obm.bin, images/uboot.bin; images/kernel.bin and images/rd.bin only when
// `allImages`).
std::string CopyBoard(const it::TempDir& dir, const std::string& board, bool allImages = false);

// A file of tests/data/burnhold.
std::string DataPath(const std::string& name);

// One line per row: kind (image, dtim, erase), icon, then the texts of
// columns 1 to 11 separated by " | "; paths under `dir` read "<dir>".
std::string RowDump(const ImageListModel& list, const std::string& dir);

}  // namespace bhtest
